// The chip model (zendrel-board-sim) as a black box: small ARM programs of
// the tests' own (fixtures/) run on it in real time with an empty FAT16 card,
// and their exit status, console (UART0, standard output) and the model's
// messages (standard error) are compared with what the LPC2148's user manual
// and the ARM architecture make of them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fat_image.h"
#include "support/process.h"

namespace
{
// A GPS source of 47 bytes: 47 / 480 s at 4800 bit/s (10 bits a byte).
const std::string gps_bytes = "$GPRMC,123519,A,4807.038,N,01131.000,E*6A\r\n$X\r\n";

struct sim_case
{
    const char *name;
    const char *fixture;               // fixtures/NAME.hex, its ELF beside it
    bool gps;                          // gps_bytes as the -f source
    int status;                        // the model's exit status
    std::optional<std::string> out;    // the console, exactly
    std::vector<std::string> messages; // each on standard error
    double emulated_min = 0;           // the emulated seconds the model reports
    double emulated_max = 0;           //   (both 0: not checked)
    bool overruns = false;             // receive overruns reported (> 0)
};

void PrintTo (const sim_case &c, std::ostream *os)
{
    *os << c.name;
}

std::string tool_path (const std::string &name)
{
    for (const char *dir :
         {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"})
        if (::access ((std::string (dir) + name).c_str (), X_OK) == 0)
            return std::string (dir) + name;
    return {};
}

// The value after "real-time: WHAT" in the model's measurements.
std::optional<double> measurement (const std::string &err, const std::string &what)
{
    const std::string key = "real-time: " + what + " ";
    const std::size_t at = err.find (key);
    if (at == std::string::npos)
        return std::nullopt;
    double value = 0;
    if (std::sscanf (err.c_str () + at + key.size (), "%lf", &value) != 1)
        return std::nullopt;
    return value;
}

class BoardSim : public testing::TestWithParam<sim_case>
{
};

TEST_P (BoardSim, Runs)
{
    const sim_case &c = GetParam ();
    if (std::strlen (ZENDREL_SIM_FIXTURES) == 0)
        GTEST_SKIP () << "the test programs need arm-none-eabi-gcc and arm-none-eabi-objcopy, not found "
                         "when the build was configured";
    const std::string mkfs = tool_path ("mkfs.fat");
    if (mkfs.empty ())
        GTEST_SKIP () << "the card image needs mkfs.fat (dosfstools)";

    temp_dir dir;
    const std::string card = dir.file ("card.img");
    const process_result made = run_process ({mkfs, "-C", "-F", "16", card, "32768"});
    ASSERT_TRUE (made.exited && made.status == 0) << made.out << made.err;
    std::vector<std::string> args{ZENDREL_BOARD_SIM, "--real-time", "-i", card};
    if (c.gps)
    {
        const std::string source = dir.file ("gps.nmea");
        std::ofstream (source, std::ios::binary) << gps_bytes;
        args.insert (args.end (), {"-f", source});
    }
    args.push_back (std::string (ZENDREL_SIM_FIXTURES) + "/" + c.fixture + ".hex");

    const process_result run = run_process (args);
    SCOPED_TRACE ("standard error:\n" + run.err);
    ASSERT_TRUE (run.exited) << "signal " << run.signal << (run.timed_out ? " (timed out)" : "");
    EXPECT_EQ (run.status, c.status);
    if (c.out)
    {
        EXPECT_EQ (run.out, *c.out);
    }
    for (const auto &message : c.messages)
        EXPECT_NE (run.err.find (message), std::string::npos) << "no \"" << message << "\"";
    if (c.emulated_max > 0)
    {
        const auto seconds = measurement (run.err, "emulated");
        ASSERT_TRUE (seconds);
        EXPECT_GE (*seconds, c.emulated_min);
        EXPECT_LE (*seconds, c.emulated_max);
    }
    if (c.overruns)
    {
        const auto overruns = measurement (run.err, "receive overruns");
        ASSERT_TRUE (overruns);
        EXPECT_GT (*overruns, 0);
    }
}

std::string case_name (const testing::TestParamInfo<sim_case> &info)
{
    return info.param.name;
}

// Statuses: 0 power-down, 1 not valid user code, 3 the model stopped the run.
const std::vector<sim_case> cases = {
    // The boot loader runs user code only when the eight vector words sum to
    // 0.
    {"ChecksumRight", "boot_ok", false, 0, "OK", {}},
    {"ChecksumOffByOne", "boot_checksum_off", false, 1, "", {"not valid user code"}},
    // VPBDIV's reset value 0: PCLK is CCLK / 4, 3 MHz from the 12 MHz
    // crystal; a divisor for 12 MHz sends at 2404 bit/s, not 9600. (The
    // byte sent at the wrong rate reaches the console all the same.)
    {"ResetPclkIsAQuarter", "boot_reset_pclk", false, 3, std::nullopt, {"2403.8 bit/s", "PCLK 3000000 Hz"}},

    // Accesses the model does not know stop the run at once, named.
    {"ReadOfUnmappedPeripheral", "read_unmapped", false, 3, "A", {"0xe0030000"}},
    {"ReadOfReservedUart0Offset", "read_uart0_reserved", false, 3, "A", {"0xe000c024"}},
    // UART0 has no modem status register: offset 0x18 is reserved in its
    // map (UART1 has one).
    {"ReadOfUart0ModemStatus", "read_uart0_msr", false, 3, "A", {"0xe000c018"}},
    {"WriteToFlash", "write_flash", false, 3, "A", {"flash", "0x00001000"}},

    // Timer 0's MR0 interrupt through the VIC, three times, the processor
    // idle between: through vectored slot 0, and as the non-vectored IRQ.
    {"TimerVectoredSlot", "vic_vectored", false, 0, "3", {}},
    {"TimerNonVectored", "vic_default", false, 0, "3", {}},
    // With reset on MR0, TC stays at the match value for a whole count
    // before it resets (timer 0's example of operation): a match every
    // (MR0 + 1) * (PR + 1) PCLK periods, at 90, 190 and 290 ms here, then
    // 1 ms to print.
    {"TimerPeriodIsMr0PlusOne", "vic_vectored", false, 0, "3", {}, 0.290, 0.294},
    // Slot 0 before slot 1 before the non-vectored IRQs.
    {"VicPriority", "vic_priority", false, 0, "01D", {}},

    // UART1 at 4800 8N1 receives the source's bytes back to back (47 bytes:
    // 98 ms) from the GPS receiver's power-on; the button a second after.
    {"Uart1Echo", "uart1_echo", true, 0, gps_bytes, {}, 1.097, 1.101},
    // Unread, the FIFO keeps its first 16 bytes and LSR shows the overrun.
    {"Uart1Overrun", "uart1_overrun", true, 0, "O" + gps_bytes.substr (0, 16), {}, 0, 0, true},

    // SCK above 400 kHz before the card has answered CMD1 "ready" stops the
    // run; at 400 kHz the card comes up, and may then be clocked fast.
    {"SpiFastBeforeReady", "spi_fast", false, 3, "", {"400 kHz"}},
    {"Spi400kHzUntilReady", "spi_400k", false, 0, "IRF", {}},

    // A wrong feed leaves PLLCON without effect, a right one enables; PLLC
    // once connected after PLOCK; M - 1 = 4, P = 2 (code 1) in PLLSTAT.
    {"PllFeed", "pll_feed", false, 0, "01124", {}},
    {"PllConnectedBeforeLock", "pll_early", false, 3, "", {"PLOCK"}},
};

INSTANTIATE_TEST_SUITE_P (Manual, BoardSim, testing::ValuesIn (cases), case_name);

} // namespace
