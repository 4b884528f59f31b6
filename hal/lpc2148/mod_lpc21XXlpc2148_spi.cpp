// The SD card's port: SPI0 as master (mode 0, most significant bit first),
// the card's chip select on a GPIO pin (low = selected).
//
// The card must be clocked at 400 kHz at most until it has started, and may
// go fast after. The firmware's card driver has no call that says when the
// card has started, so the port tells it from the frames it sends (the
// protocol's bytes of hal/mod_lpc21XXhal_sd.h): the first byte clocked out
// after the card is selected is a frame's command byte. A CMD0 frame resets
// the card into its idle state: the port goes back to the slow clock before
// it. A CMD16 frame is sent only once the card has answered CMD1 with
// ready: the port goes to the fast clock before it. The clock stays across
// lpc21XX_spi_term and lpc21XX_spi_init, as the card keeps its power.
#include "hal/lpc2148/mod_lpc21XXlpc2148_int.h"
#include "hal/mod_lpc21XXhal_contract.h"
#include "hal/mod_lpc21XXhal_sd.h"

namespace
{
// SCK = PCLK / S0SPCCR: 400 kHz while the card starts, 7.5 MHz after (at a
// PCLK of 60 MHz).
constexpr std::uint32_t LPC2148_SPCCR_SLOW = 150;
constexpr std::uint32_t LPC2148_SPCCR_FAST = 8;
static_assert (LPC2148_SPCCR_FAST >= SPCCR_MIN && LPC2148_SPCCR_FAST % 2 == 0 && LPC2148_SPCCR_SLOW % 2 == 0);
static_assert (BOARD_PCLK_HZ / LPC2148_SPCCR_SLOW <= 400000);

// The card has started: the fast clock.
boolean lpc2148_spi_fast = FALSE;
// The next byte clocked out is a frame's command byte.
boolean lpc2148_spi_frame_start = FALSE;

constexpr std::uint32_t lpc2148_pin_mask (unsigned int pin)
{
    return lpc2148_bit (pin);
}

constexpr std::uint32_t LPC2148_SPI_PINSEL_MASK =
    (PINSEL_MASK << (2U * PIN_SCK0)) | (PINSEL_MASK << (2U * PIN_MISO0)) | (PINSEL_MASK << (2U * PIN_MOSI0)) |
    (PINSEL_MASK << (2U * PIN_CARD_CS));
constexpr std::uint32_t LPC2148_SPI_PINSEL = (PINSEL_P0_4_SCK0 << (2U * PIN_SCK0)) |
                                             (PINSEL_P0_5_MISO0 << (2U * PIN_MISO0)) |
                                             (PINSEL_P0_6_MOSI0 << (2U * PIN_MOSI0));

void lpc2148_spi_clock ()
{
    S0SPCCR = lpc2148_spi_fast ? LPC2148_SPCCR_FAST : LPC2148_SPCCR_SLOW;
}

// One byte each way: written to S0SPDR, then a wait for the end of the
// transfer (S0SPSR SPIF). When the bound runs out (the port is stuck) the
// answer is 0xFF, the card driving nothing.
unsigned char lpc2148_spi_exchange (unsigned char out)
{
    lpc21XX_contract_spi_use ();
    if (lpc2148_spi_frame_start)
    {
        lpc2148_spi_frame_start = FALSE;
        if (out == SD_CMD0 || out == SD_CMD16)
        {
            lpc2148_spi_fast = (out == SD_CMD16) ? TRUE : FALSE;
            lpc2148_spi_clock ();
        }
    }
    S0SPDR = out;
    std::uint32_t poll = 0;
    while (poll < LPC2148_SPI_POLLS && (S0SPSR & SPSR_SPIF) == 0)
        poll++;
    if (poll == LPC2148_SPI_POLLS)
        return 0xFF;
    // Reading S0SPSR with SPIF set, then S0SPDR, clears SPIF.
    return static_cast<unsigned char> (S0SPDR & SPDR_BYTE_MASK);
}
} // namespace

void lpc21XX_spi_init ()
{
    lpc21XX_contract_spi_init ();
    PCONP.set_bits (PCONP_PCSPI0);
    // The chip select first: a GPIO output, high (deselected); SSEL0 is
    // unused, its pin a GPIO.
    IO0SET = lpc2148_pin_mask (PIN_CARD_CS);
    IO0DIR.set_bits (lpc2148_pin_mask (PIN_CARD_CS));
    PINSEL0.clear_bits (LPC2148_SPI_PINSEL_MASK);
    PINSEL0.set_bits (LPC2148_SPI_PINSEL);
    lpc2148_spi_clock ();
    S0SPCR = SPCR_MSTR;
    lpc2148_spi_frame_start = FALSE;
}

// The card deselected, the port off and its pins GPIO inputs; an exchange
// half done is forgotten.
void lpc21XX_spi_term ()
{
    lpc21XX_contract_spi_term ();
    IO0SET = lpc2148_pin_mask (PIN_CARD_CS);
    S0SPCR = 0;
    PINSEL0.clear_bits (LPC2148_SPI_PINSEL_MASK);
    PCONP.clear_bits (PCONP_PCSPI0);
    lpc2148_spi_frame_start = FALSE;
}

void lpc21XX_spi_acquire ()
{
    lpc21XX_contract_spi_use ();
    IO0CLR = lpc2148_pin_mask (PIN_CARD_CS);
    lpc2148_spi_frame_start = TRUE;
}

void lpc21XX_spi_release ()
{
    lpc21XX_contract_spi_use ();
    IO0SET = lpc2148_pin_mask (PIN_CARD_CS);
    lpc2148_spi_frame_start = FALSE;
}

void lpc21XX_spi_put (unsigned char ch)
{
    static_cast<void> (lpc2148_spi_exchange (ch));
}

unsigned char lpc21XX_spi_get ()
{
    return lpc2148_spi_exchange (0xFF);
}
