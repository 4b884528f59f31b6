// The emulated SD card on the SPI port and the SD card driver above it.
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storage/mod_filespisd.h"
#include "storage_fixture.h"

namespace
{
// Tests the emulated card byte by byte on the SPI port, and then the driver that talks to it. The
// protocol tests send frames with put, read answers with get, and compare the image file with the
// known content of each sector. The driver tests go through card_init, card_enable and
// card_config_blocklength before they transfer sectors, and use injected faults to find the exact
// read at which each wait gives up. Counters of commands, reads and writes show what really went
// over the port.
constexpr unsigned char CMD0 = 0x40, CMD1 = 0x41, CMD16 = 0x50, CMD17 = 0x51, CMD24 = 0x58;

// Builds the six bytes of a command: 0x40 plus the command number, the argument with its highest
// byte first, and the checksum. CMD17 with 512 becomes 51 00 00 02 00 FF. CMD0 is given its real
// checksum, 0x95, because a card checks it until SPI mode has begun.
std::vector<unsigned char> frame (unsigned char cmd, std::uint32_t arg, unsigned char crc = 0xFF)
{
    return {cmd,
            static_cast<unsigned char> (arg >> 24),
            static_cast<unsigned char> (arg >> 16),
            static_cast<unsigned char> (arg >> 8),
            static_cast<unsigned char> (arg),
            crc};
}

void put (const std::vector<unsigned char> &bytes)
{
    for (const unsigned char b : bytes)
        lpc21XX_spi_put (b);
}

// Every byte read is clocked out of the card, so the call moves the card on through its answer. A
// card with nothing to say gives 0xFF.
std::vector<unsigned char> get (std::size_t count)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < count; i++)
        bytes.push_back (lpc21XX_spi_get ());
    return bytes;
}

// The term i / 256 makes the two halves of a sector differ, because i * 7 alone repeats every 256
// bytes. With seed 1, byte 0 is 13 and byte 256 is 14. The seed is the sector number in the
// images, so a sector read from or written to the wrong place shows up.
std::string pattern (std::size_t length, unsigned int seed)
{
    std::string data (length, '\0');
    for (std::size_t i = 0; i < length; i++)
        data [i] = static_cast<char> ((i * 7 + seed * 13 + i / 256) & 0xFF);
    return data;
}

// A raw image of the given sectors, each filled from pattern ().
class CardImage : public StorageManual
{
  protected:
    void SetUp () override
    {
        StorageManual::SetUp ();
        image_ = dir_.file ("card.img");
        std::ofstream out (image_, std::ios::binary);
        for (unsigned int s = 0; s < sectors_; s++)
            out << pattern (512, s);
        // The stream must be closed before the card uses the image, or the last bytes could still
        // be in its buffer.
        out.close ();
        storage_use_image (image_);
    }

    std::string read_image (std::uint64_t at, std::size_t length) const
    {
        fat_image image{image_, 0};
        return image.bytes (at, length);
    }

    // Opening with ate puts the read position at the end, so that position is the size in bytes.
    std::uint64_t image_size () const
    {
        std::ifstream in (image_, std::ios::binary | std::ios::ate);
        return static_cast<std::uint64_t> (in.tellg ());
    }

    temp_dir dir_;
    std::string image_;
    unsigned int sectors_ = 8;
};

// ---------------------------------------------------------------------------
// The card's side of the protocol.

TEST_F (CardImage, IdleBytesThenResetAnswersIdleOnce)
{
    lpc21XX_spi_init ();
    // Ten idle bytes give the card 80 clocks, more than the 74 it is due before its first command.
    // The second read after the reset shows that the answer is given once and not held.
    put (std::vector<unsigned char> (10, 0xFF));
    put (frame (CMD0, 0, 0x95));
    EXPECT_EQ (lpc21XX_spi_get (), 0x01);
    EXPECT_EQ (lpc21XX_spi_get (), 0xFF);
    lpc21XX_spi_term ();
}

TEST_F (CardImage, ReadServesTheSectorAfterTheStartToken)
{
    lpc21XX_spi_init ();
    put (frame (CMD16, 512));
    EXPECT_EQ (lpc21XX_spi_get (), 0x00);
    // The argument is an address in bytes, so 512 means sector 1, whose content was made with seed
    // 1. The card first answers the command, then sends the start token 0xFE and only then the
    // data.
    put (frame (CMD17, 512));
    EXPECT_EQ (lpc21XX_spi_get (), 0x00);
    EXPECT_EQ (lpc21XX_spi_get (), 0xFE);
    const std::vector<unsigned char> block = get (512);
    EXPECT_EQ (std::string (block.begin (), block.end ()), pattern (512, 1));
    EXPECT_EQ (lpc21XX_spi_get (), 0xFF);
    EXPECT_EQ (emu_spi_stat_reads (), 1u);
    lpc21XX_spi_term ();
}

TEST_F (CardImage, WriteStoresTheBlockAndAnswersAccepted)
{
    lpc21XX_spi_init ();
    put (frame (CMD16, 512));
    static_cast<void> (get (1));
    put (frame (CMD24, 512));
    EXPECT_EQ (lpc21XX_spi_get (), 0x00);
    const std::string data = pattern (512, 99);
    lpc21XX_spi_put (0xFE);
    put (std::vector<unsigned char> (data.begin (), data.end ()));
    EXPECT_EQ (lpc21XX_spi_get (), 0x05);
    lpc21XX_spi_put (0xFF);
    lpc21XX_spi_put (0xFF);
    EXPECT_EQ (lpc21XX_spi_get (), 0xFF);
    EXPECT_EQ (read_image (512, 512), data);
    // The sectors on both sides are compared too, which shows that the block went to its own 512
    // bytes and nowhere else.
    EXPECT_EQ (read_image (0, 512), pattern (512, 0));
    EXPECT_EQ (read_image (1024, 512), pattern (512, 2));
    EXPECT_EQ (emu_spi_stat_writes (), 1u);
    lpc21XX_spi_term ();
}

TEST_F (CardImage, CommandOutsideTheSubsetGoesUnanswered)
{
    lpc21XX_spi_init ();
    put (frame (CMD0, 0, 0x95));
    static_cast<void> (get (1));
    // This is CMD8 with its usual argument and valid checksum, so the silence comes from the
    // command and not from a damaged frame. Four reads of 0xFF show that no late answer follows.
    put (frame (0x48, 0x1AA, 0x87));
    EXPECT_EQ (get (4), std::vector<unsigned char> (4, 0xFF));
    lpc21XX_spi_term ();
}

TEST_F (CardImage, SwitchingOffDropsHalfAFrameAndHalfABlock)
{
    lpc21XX_spi_init ();
    put (frame (CMD16, 512));
    static_cast<void> (get (1));
    // Only three of the six bytes of a frame are sent before the port goes off. If the card kept
    // them, the first three bytes of the following CMD0 would complete the old frame and the reset
    // would go unanswered.
    put ({CMD17, 0x00, 0x00});
    lpc21XX_spi_term ();
    lpc21XX_spi_init ();
    put (frame (CMD0, 0, 0x95));
    EXPECT_EQ (lpc21XX_spi_get (), 0x01) << "the next frame is read from its first byte";

    put (frame (CMD24, 512));
    static_cast<void> (get (1));
    lpc21XX_spi_put (0xFE);
    // The block stops after 300 of its 512 bytes. A block is stored only when complete, so sector
    // 1 must keep all of its old content, including its first 300 bytes.
    put (std::vector<unsigned char> (300, 0xAB));
    lpc21XX_spi_term ();
    lpc21XX_spi_init ();
    put (frame (CMD0, 0, 0x95));
    EXPECT_EQ (lpc21XX_spi_get (), 0x01);
    EXPECT_EQ (read_image (512, 512), pattern (512, 1)) << "nothing of the half block is written";
    lpc21XX_spi_term ();
}

TEST_F (CardImage, CountsEveryReadAndWriteCommandAcrossSwitchOffs)
{
    ASSERT_TRUE (card_init ());
    ASSERT_TRUE (card_enable ());
    ASSERT_TRUE (card_config_blocklength ());
    std::array<unsigned char, 512> buffer{};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ (card_sector_read (2, buffer.data ()), 512u);
        card_state_suspend ();
        card_state_resume ();
    }
    EXPECT_EQ (card_sector_write (3, buffer.data ()), 512u);
    card_state_suspend ();
    card_state_resume ();
    EXPECT_EQ (card_sector_write (3, buffer.data ()), 512u);
    EXPECT_EQ (emu_spi_stat_reads (), 3u);
    EXPECT_EQ (emu_spi_stat_writes (), 2u);

    debug_trace = TRUE;
    testing::internal::CaptureStdout ();
    emu_spi_stat_print ();
    EXPECT_EQ (testing::internal::GetCapturedStdout (), "emu_spi_stat: block_read=3, block_write=2\n");
    debug_trace = FALSE;
    card_term ();
}

TEST_F (CardImage, SectorsOutsideTheImageAreRefusedAndNothingIsWrittenThere)
{
    ASSERT_TRUE (card_init ());
    ASSERT_TRUE (card_enable ());
    ASSERT_TRUE (card_config_blocklength ());
    std::array<unsigned char, 512> buffer{};
    buffer.fill (0x5A);
    const std::uint64_t size = image_size ();
    // The image has sectors 0 to 7, so 8 is the first one outside. A write that was let through
    // would make the file longer, which is why the size is compared as well as the result.
    for (const std::uint32_t sector : {sectors_, sectors_ + 1, 100000u})
    {
        SCOPED_TRACE ("sector " + std::to_string (sector));
        EXPECT_EQ (card_sector_read (sector, buffer.data ()), 0u);
        EXPECT_EQ (card_sector_write (sector, buffer.data ()), 0u);
        EXPECT_TRUE (card_detect ()) << "an unanswered command leaves the card usable";
    }
    EXPECT_EQ (image_size (), size);
    EXPECT_EQ (card_sector_read (sectors_ - 1, buffer.data ()), 512u) << "the last sector is inside";
    card_term ();
}

TEST_F (CardImage, AFrozenImageKeepsWhatWasWrittenBeforePowerWasCut)
{
    ASSERT_TRUE (card_init ());
    ASSERT_TRUE (card_enable ());
    ASSERT_TRUE (card_config_blocklength ());
    std::array<unsigned char, 512> buffer{};
    // The first two writes reach the image and later ones are acknowledged but dropped. Sectors 1
    // and 2 therefore hold 0xA1 and 0xA2, while 3 and 4 keep what SetUp gave them.
    emu_spi_freeze_after (2);
    for (std::uint32_t sector = 1; sector <= 4; sector++)
    {
        buffer.fill (static_cast<unsigned char> (0xA0 + sector));
        EXPECT_EQ (card_sector_write (sector, buffer.data ()), 512u) << "the card still acknowledges";
    }
    EXPECT_EQ (read_image (512, 512), std::string (512, '\xA1'));
    EXPECT_EQ (read_image (1024, 512), std::string (512, '\xA2'));
    EXPECT_EQ (read_image (1536, 512), pattern (512, 3));
    EXPECT_EQ (read_image (2048, 512), pattern (512, 4));
    card_term ();
}

TEST_F (CardImage, AnImageThatCannotBeOpenedForWritingStopsWithAFatalMessage)
{
    // A directory cannot be opened for writing, and a missing image is not created. The exit is
    // expected in a child process, so the test itself goes on to the second case.
    storage_use_image (dir_.path ());
    EXPECT_EXIT (lpc21XX_spi_init (), testing::ExitedWithCode (1),
                 "fatal: cannot open sd-fat16 image '.*' for reading and writing");
    storage_use_image (dir_.file ("missing.img"));
    EXPECT_EXIT (lpc21XX_spi_init (), testing::ExitedWithCode (1),
                 "fatal: cannot open sd-fat16 image '.*missing.img' for reading and writing");
}

TEST_F (CardImage, AnImageLockedByAnotherUserStopsWithAFatalMessage)
{
    const int holder = ::open (image_.c_str (), O_RDWR);
    ASSERT_GE (holder, 0);
    // The lock belongs to this one opening of the file, so opening the image a second time
    // conflicts with it even on behalf of the same user. The descriptor has to stay open until the
    // exit has been checked, since closing it gives the lock up.
    ASSERT_EQ (::flock (holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EXIT (lpc21XX_spi_init (), testing::ExitedWithCode (1),
                 "fatal: sd-fat16 image '.*card.img' is in use by another process");
    ::close (holder);
}

// ---------------------------------------------------------------------------
// The driver.

class Card : public StorageManual
{
  protected:
    void SetUp () override
    {
        StorageManual::SetUp ();
        // No image is chosen here, so the card is the blank one in memory. This only sets the
        // driver up; tests that transfer sectors call ready for the reset and the block length.
        ASSERT_TRUE (card_init ());
    }
    void TearDown () override
    {
        // Faults are cleared first so that the teardown of the base fixture meets a card that
        // answers normally.
        emu_spi_fault_clear ();
        StorageManual::TearDown ();
    }
    static void ready ()
    {
        ASSERT_TRUE (card_enable ());
        ASSERT_TRUE (card_config_blocklength ());
    }
};

// What was written before the suspend is read back after the resume without another card_enable.
// Then card_term ends the session: card_detect turns FALSE, and card_init can begin a new one.
TEST_F (Card, WritesAndReadsBackSectorsAcrossSuspendWithoutANewReset)
{
    ready ();
    std::array<unsigned char, 512> out{}, in{};
    for (unsigned int i = 0; i < out.size (); i++)
        out [i] = static_cast<unsigned char> (i * 3);
    EXPECT_EQ (card_sector_write (5, out.data ()), 512u);
    EXPECT_TRUE (card_state_suspend ());
    EXPECT_TRUE (card_state_resume ());
    const std::uint32_t resets = emu_spi_stat_commands (CMD0);
    EXPECT_EQ (card_sector_read (5, in.data ()), 512u);
    EXPECT_EQ (in, out);
    EXPECT_EQ (emu_spi_stat_commands (CMD0), resets);
    EXPECT_TRUE (card_detect ());
    card_term ();
    EXPECT_FALSE (card_detect ());
    EXPECT_TRUE (card_init ());
}

TEST_F (Card, AddressesSectorsByByteAddress)
{
    // The sector number reaches the card as sector * 512 in four bytes;
    // the card takes it apart again, so a write lands at that place only.
    card_term ();
    temp_dir dir;
    const std::string path = dir.file ("big.img");
    // Sector 0x12345 is byte address 0x02468A00, sent as 02 46 8A 00, so a mistake in one of the
    // three upper bytes would move the write elsewhere.
    const std::uint32_t sector = 0x12345;
    {
        std::ofstream out (path, std::ios::binary);
        // Writing only the last byte gives the file its full length of 74,566 sectors, and the gap
        // before it reads as zeros. The block around the stream closes it before the card opens
        // the image.
        out.seekp (static_cast<std::streamoff> (sector + 1) * 512 - 1);
        out.put ('\0');
    }
    storage_use_image (path);
    ASSERT_TRUE (card_init ());
    ready ();
    std::array<unsigned char, 512> out{};
    out.fill (0xC3);
    EXPECT_EQ (card_sector_write (sector, out.data ()), 512u);
    EXPECT_EQ (card_sector_write (1, out.data ()), 512u);
    fat_image image{path, 0};
    EXPECT_EQ (image.bytes (static_cast<std::uint64_t> (sector) * 512, 512), std::string (512, '\xC3'));
    EXPECT_EQ (image.bytes (512, 512), std::string (512, '\xC3'));
    EXPECT_EQ (image.bytes (static_cast<std::uint64_t> (sector - 1) * 512, 512), std::string (512, '\0'));
}

// CARD_SECTOR_LIMIT is itself refused, so it is one past the highest sector the driver accepts.
// The unchanged counters show that the driver refuses before it sends a command, and the card
// stays usable.
TEST_F (Card, SectorsBeyondByteAddressingAreRefusedWithoutTraffic)
{
    ready ();
    std::array<unsigned char, 512> buffer{};
    const std::uint32_t reads = emu_spi_stat_reads (), writes = emu_spi_stat_writes ();
    EXPECT_EQ (card_sector_read (CARD_SECTOR_LIMIT, buffer.data ()), 0u);
    EXPECT_EQ (card_sector_write (CARD_SECTOR_LIMIT + 1, buffer.data ()), 0u);
    EXPECT_EQ (emu_spi_stat_reads (), reads);
    EXPECT_EQ (emu_spi_stat_writes (), writes);
    EXPECT_TRUE (card_detect ());
}

// The driver reads at most 256 bytes for each answer and sends CMD1 at most 256 times. A delay of
// n means n reads without the answer, so 255 is the last value that works and 256 the first that
// fails. The rows stand on both sides of each limit, and the number of CMD1 frames shows where the
// driver stopped.
TEST_F (Card, ResetWaitsAreBoundedExactly)
{
    struct row
    {
        const char *legend;
        emu_spi_fault_t fault;
        bool enabled;
        std::uint32_t cmd1_frames;
    };
    auto fault = [] (unsigned char command)
    {
        emu_spi_fault_t f;
        f.command = command;
        return f;
    };
    std::vector<row> rows;
    {
        emu_spi_fault_t f = fault (CMD0);
        f.silent = TRUE;
        rows.push_back ({"CMD0 never answered: no CMD1 is sent", f, false, 0});
    }
    {
        emu_spi_fault_t f = fault (CMD0);
        f.r1_override = TRUE;
        // This R1 has the idle bit set along with the illegal command bit. It must not pass for
        // the plain idle answer 0x01, so the reset ends before CMD1.
        f.r1 = 0x05;
        rows.push_back ({"CMD0 answered with an error R1", f, false, 0});
    }
    {
        emu_spi_fault_t f = fault (CMD0);
        f.r1_delay = 255;
        rows.push_back ({"CMD0 idle on the 256th read", f, true, 1});
    }
    {
        emu_spi_fault_t f = fault (CMD0);
        f.r1_delay = 256;
        rows.push_back ({"CMD0 idle on the 257th read", f, false, 0});
    }
    {
        emu_spi_fault_t f = fault (CMD1);
        f.r1_override = TRUE;
        f.r1 = 0x01;
        // The first 255 CMD1 are answered with idle and the next one normally, so the card becomes
        // ready on the last attempt allowed.
        f.count = 255;
        rows.push_back ({"ready at the 256th CMD1", f, true, 256});
    }
    {
        emu_spi_fault_t f = fault (CMD1);
        f.r1_override = TRUE;
        f.r1 = 0x01;
        f.count = 256;
        rows.push_back ({"never ready in 256 CMD1: no 257th", f, false, 256});
    }
    {
        emu_spi_fault_t f = fault (CMD1);
        f.r1_delay = 255;
        rows.push_back ({"CMD1 ready on the 256th read", f, true, 1});
    }
    {
        emu_spi_fault_t f = fault (CMD1);
        f.r1_delay = 256;
        rows.push_back ({"CMD1 ready only on the 257th read of each attempt", f, false, 256});
    }
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        card_term ();
        // The expected CMD1 counts are totals, so every row starts from a reset emulator. The
        // fault is set after that and before card_enable, which sends the commands it acts on.
        emu_test_reset ();
        ASSERT_TRUE (emu_test_start (FALSE));
        emu_spi_fault_set (r.fault);
        ASSERT_TRUE (card_init ());
        EXPECT_EQ (card_enable () != FALSE, r.enabled);
        EXPECT_EQ (card_detect () != FALSE, r.enabled);
        EXPECT_EQ (emu_spi_stat_commands (CMD1), r.cmd1_frames);
    }
}

// Each row makes one transfer with one fault and checks two separate results: whether the transfer
// succeeded and whether the driver still counts the card as usable. A missing answer or start
// token fails only the transfer. A rejected block or a busy time that is too long also makes
// card_detect FALSE.
TEST_F (Card, TransferWaitsAreBoundedExactly)
{
    struct row
    {
        const char *legend;
        unsigned char command;
        emu_spi_fault_t fault;
        bool transferred;
        bool valid_after;
    };
    auto base = [] (unsigned char command)
    {
        emu_spi_fault_t f;
        f.command = command;
        return f;
    };
    std::vector<row> rows;
    auto add = [&rows] (const char *legend, unsigned char command, emu_spi_fault_t f, bool ok, bool valid) {
        rows.push_back ({legend, command, f, ok, valid});
    };
    emu_spi_fault_t f;
    // Each row is one comma expression that begins with a new base fault, so no setting carries
    // over from the row before.
    f = base (CMD16), f.r1_delay = 255, add ("CMD16 answered on the 256th read", CMD16, f, true, true);
    f = base (CMD16), f.r1_delay = 256, add ("CMD16 answered on the 257th read", CMD16, f, false, true);
    f = base (CMD16), f.silent = TRUE, add ("CMD16 never answered", CMD16, f, false, true);
    f = base (CMD17), f.r1_delay = 255, add ("CMD17 R1 on the 256th read", CMD17, f, true, true);
    f = base (CMD17), f.r1_delay = 256, add ("CMD17 R1 on the 257th read", CMD17, f, false, true);
    f = base (CMD17), f.silent = TRUE, add ("CMD17 never answered", CMD17, f, false, true);
    f = base (CMD17), f.token_delay = 255, add ("start token on the 256th read", CMD17, f, true, true);
    f = base (CMD17), f.token_delay = 256, add ("start token on the 257th read", CMD17, f, false, true);
    f = base (CMD17), f.token_missing = TRUE, add ("no start token", CMD17, f, false, true);
    f = base (CMD24), f.r1_delay = 255, add ("CMD24 R1 on the 256th read", CMD24, f, true, true);
    f = base (CMD24), f.r1_delay = 256,
    add ("CMD24 R1 on the 257th read: no data sent", CMD24, f, false, true);
    f = base (CMD24), f.silent = TRUE, add ("CMD24 never answered", CMD24, f, false, true);
    // Only the low five bits of a data response count: 0xE5 gives 0x05, accepted, while 0xEB gives
    // 0x0B and 0xED gives 0x0D, both rejections. The set upper bits show that the driver masks
    // them.
    f = base (CMD24), f.write_phase = TRUE, f.response = 0xE5,
    add ("data response 0xE5 accepted", CMD24, f, true, true);
    f = base (CMD24), f.write_phase = TRUE, f.response = 0xEB,
    add ("data response 0xEB rejected", CMD24, f, false, false);
    f = base (CMD24), f.write_phase = TRUE, f.response = 0xED,
    add ("data response 0xED rejected", CMD24, f, false, false);
    f = base (CMD24), f.write_phase = TRUE, f.response_delay = 63, f.response = 0x0B;
    add ("rejection seen on the 64th byte", CMD24, f, false, false);
    f = base (CMD24), f.write_phase = TRUE, f.response_delay = 64, f.response = 0x0B;
    add ("no response within 64 bytes, then non-zero: accepted", CMD24, f, true, true);
    // The busy wait allows 65,535 reads. After 65,534 busy ones the last read finds the card
    // ready; one more busy read uses up the limit and the write fails.
    f = base (CMD24), f.write_phase = TRUE, f.busy = 65534;
    add ("busy for 65,534 reads", CMD24, f, true, true);
    f = base (CMD24), f.write_phase = TRUE, f.busy = 65535;
    add ("busy for 65,535 reads", CMD24, f, false, false);

    std::array<unsigned char, 512> buffer{};
    for (const row &r : rows)
    {
        SCOPED_TRACE (r.legend);
        // The old fault goes before ready, so that the block length is set on a card that answers.
        // The new one is set after it and acts only on the transfer of its row.
        emu_spi_fault_clear ();
        ready ();
        emu_spi_fault_set (r.fault);
        unsigned int result = 0;
        // Setting the block length gives only success or failure, so it is turned into 512 or 0 to
        // share the check with the sector transfers.
        if (r.command == CMD16)
            result = card_config_blocklength () ? 512 : 0;
        else if (r.command == CMD17)
            result = card_sector_read (4, buffer.data ());
        else
            result = card_sector_write (4, buffer.data ());
        EXPECT_EQ (result, r.transferred ? 512u : 0u);
        EXPECT_EQ (card_detect () != FALSE, r.valid_after);
        emu_spi_fault_clear ();
        // This read follows failed transfers too, so it shows that nothing left over from an
        // unfinished exchange is taken for the answer to the next command.
        EXPECT_EQ (card_sector_read (4, buffer.data ()), 512u) << "the card answers the next command";
        EXPECT_TRUE (card_detect ()) << "a completed transfer makes the card usable again";
    }
}

TEST_F (Card, FaultsAimAtOneSector)
{
    ready ();
    emu_spi_fault_t f;
    f.command = CMD17;
    // With any_sector FALSE the fault applies to the given sector alone. The reads of 6 and 8
    // succeed on either side of the failing 7, the last one also showing that the error does not
    // linger.
    f.any_sector = FALSE;
    f.sector = 7;
    f.r1_override = TRUE;
    f.r1 = 0x40;
    emu_spi_fault_set (f);
    std::array<unsigned char, 512> buffer{};
    EXPECT_EQ (card_sector_read (6, buffer.data ()), 512u);
    EXPECT_EQ (card_sector_read (7, buffer.data ()), 0u);
    EXPECT_EQ (card_sector_read (8, buffer.data ()), 512u);
}

TEST_F (Card, NullBufferHalts)
{
    ready ();
    EXPECT_HALT (static_cast<void> (card_sector_read (1, NULL)), "buffer != NULL");
    EXPECT_HALT (static_cast<void> (card_sector_write (1, NULL)), "buffer != NULL");
}

TEST_F (CardImage, SelfTestPassesAndLeavesSectorOneAsItWas)
{
    ASSERT_TRUE (card_init ());
    EXPECT_EQ (card_test (), 0);
    EXPECT_EQ (read_image (512, 512), pattern (512, 1));
    // Two sector writes were counted and sector 1 still has its first content, so the comparison
    // above is not met merely by a self-test that writes nothing.
    EXPECT_EQ (emu_spi_stat_writes (), 2u);
    // Asking for the whole pool succeeds only if no block is still taken, which makes it a check
    // that the self-test gave its buffers back.
    EXPECT_EQ (util_buffer_alloc (UTIL_BUFFER_SIZE) != NULL, true) << "the pool is released";
    card_term ();
}

// The image stays chosen while a host directory is set as well, and card_init is not called first.
// The self-test has to start the port, use the image and switch the port off again.
TEST_F (CardImage, SelfTestInHostDirectoryModeBringsThePortUpItself)
{
    storage_use_dir (dir_.path ());
    EXPECT_EQ (card_test (), 0);
    EXPECT_EQ (read_image (512, 512), pattern (512, 1));
    // The port is off again: switching it on is allowed.
    lpc21XX_spi_init ();
    lpc21XX_spi_term ();
}

// The base fixture clears the image choice, so the raw card test works on the blank card in memory
// although files would go to the directory.
TEST_F (StorageManual, SelfTestInHostDirectoryModeWithoutAnImageUsesTheBlankCard)
{
    temp_dir dir;
    storage_use_dir (dir.path ());
    EXPECT_EQ (card_test (), 0);
}

// The card is silent from the first reset command, so the self-test fails early. The pool must be
// free on this path as well, or each failed run would keep memory from the next user.
TEST_F (Card, SelfTestFailsOnACardThatDoesNotAnswer)
{
    emu_spi_fault_t f;
    f.command = CMD0;
    f.silent = TRUE;
    emu_spi_fault_set (f);
    EXPECT_NE (card_test (), 0);
    EXPECT_EQ (util_buffer_alloc (UTIL_BUFFER_SIZE) != NULL, true) << "the pool is released";
}
} // namespace
