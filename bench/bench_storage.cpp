// The way of logged output to the card: MB/s of a 16 MB stream written with
// cachefile_write (80-byte pieces, the length of a long NMEA line) through a
// 24,576-byte cache, the FAT16 layer and the emulated SD card onto a fresh
// 64 MB image made by mkfs.fat, against mcopy copying the same 16 MB onto a
// fresh image of the same geometry. Both include closing the file; neither
// includes making the image. The ratio is printed after the runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "hal/emu/mod_lpc21XXemu.h"
#include "storage/mod_filecache.h"
#include "storage/mod_filefatfs.h"
#include "util/mod_util.h"

namespace
{
constexpr unsigned int STREAM = 16 * 1024 * 1024;
constexpr unsigned int PIECE = 80;
constexpr unsigned int CACHE = 24576;

// The static keeps one directory for the whole run, so both benchmarks and the cleanup in main see
// the same path. If mkdtemp fails, dir stays empty and the next call tries again.
std::string work_dir ()
{
    static std::string dir;
    if (dir.empty ())
    {
        const char *tmp = std::getenv ("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in
        // place, so pattern has to be a writable string.
        std::string pattern =
            std::string ((tmp != nullptr && *tmp != '\0') ? tmp : "/tmp") + "/zendrel-bench-XXXXXX";
        if (::mkdtemp (pattern.data ()) != nullptr)
            dir = pattern;
    }
    return dir;
}

bool fresh_image (const std::string &path)
{
    // mkfs.fat -C creates the image file itself and refuses one that already exists, so the image
    // of the previous iteration goes first.
    std::remove (path.c_str ());
    // The size is in 1024-byte blocks: 65536 of them make 64 MB. The sbin directories are appended
    // because an ordinary user's PATH often lacks them.
    const std::string command =
        "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.fat -C -F 16 '" + path + "' 65536 > /dev/null 2>&1";
    return std::system (command.c_str ()) == 0;
}

std::vector<unsigned char> stream_data ()
{
    std::vector<unsigned char> data (STREAM);
    // The fixed seed makes both benchmarks write the same bytes.
    std::uint32_t x = 12345;
    for (unsigned char &b : data)
    {
        // The multiplication wraps modulo 2^32. The top byte, reduced to 0..94 and added to the
        // space, gives printable ASCII 32..126: the first x is 3554416254, its top byte 211, 211 %
        // 95 = 21, and 32 + 21 = 53 is '5'.
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char> (' ' + (x >> 24) % 95);
    }
    return data;
}

// Highest rate over the completed iterations; 0 means that none completed.
double best_firmware = 0, best_mcopy = 0;

void BM_CachefileToImage (benchmark::State &state)
{
    const std::string image = work_dir () + "/firmware.img";
    const std::vector<unsigned char> data = stream_data ();
    debug_trace = FALSE;
    for (auto _ : state)
    {
        emu_test_reset ();
        if (!fresh_image (image) || !emu_test_start (FALSE))
        {
            state.SkipWithError ("mkfs.fat failed");
            return;
        }
        util_init ();
        emu_spi_image_use (image.c_str ());
        // The clock starts once the image exists and the emulator is set up, but before the volume
        // is mounted.
        const auto start = std::chrono::steady_clock::now ();

        const fat_config_t config{};
        const cachefile_config_t cache{CACHE, 0, 0, NULL};
        // ok carries the first failure forward: each later step is skipped once one has failed.
        // The file is opened through the FAT layer, which is then suspended before the cache
        // attaches to the handle.
        bool ok = fat_init (&config) == FAT_ERROR_NONE && cachefile_init (&cache);
        const fat_handle_t handle = ok ? fat_open ("GPS00000.TXT", FAT_OPT_WRITE) : -1;
        ok = ok && handle >= 0 && fat_suspend () == FAT_ERROR_NONE && cachefile_attach (handle);
        for (unsigned int offset = 0; ok && offset < STREAM; offset += PIECE)
            ok = cachefile_write (data.data () + offset, PIECE) != FALSE;
        // Undoes the setup in reverse: the cache lets go of the handle before the FAT layer
        // resumes and closes the file.
        ok = ok && cachefile_detach () && fat_resume () == FAT_ERROR_NONE &&
             fat_close (handle) == FAT_ERROR_NONE && fat_term () == FAT_ERROR_NONE;
        // Runs after a failure too, and still inside the timed span.
        cachefile_term ();

        const double seconds =
            std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
        if (!ok)
        {
            state.SkipWithError ("writing through the cache failed");
            return;
        }
        state.SetIterationTime (seconds);
        // Decimal megabytes: 16,777,216 bytes in 0.5 s count as 33.6 MB/s.
        const double mbs = STREAM / seconds / 1e6;
        if (mbs > best_firmware)
            best_firmware = mbs;
        // The time is already recorded, so this teardown does not count.
        util_term ();
        emu_test_reset ();
        emu_spi_image_use (NULL);
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) * STREAM);
}

void BM_McopyToImage (benchmark::State &state)
{
    const std::string image = work_dir () + "/mcopy.img";
    const std::string source = work_dir () + "/stream.txt";
    {
        // The block ends the stream's life, which flushes and closes the source file before mcopy
        // reads it.
        const std::vector<unsigned char> data = stream_data ();
        std::ofstream out (source, std::ios::binary);
        out.write (reinterpret_cast<const char *> (data.data ()),
                   static_cast<std::streamsize> (data.size ()));
    }
    // "::" names the image given with -i as the target drive.
    const std::string command =
        "MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + source + "' ::GPS00000.TXT > /dev/null 2>&1";
    for (auto _ : state)
    {
        if (!fresh_image (image))
        {
            state.SkipWithError ("mkfs.fat failed");
            return;
        }
        // The span covers starting the shell and mcopy as well as the copying.
        const auto start = std::chrono::steady_clock::now ();
        const int status = std::system (command.c_str ());
        const double seconds =
            std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
        if (status != 0)
        {
            state.SkipWithError ("mcopy failed");
            return;
        }
        state.SetIterationTime (seconds);
        const double mbs = STREAM / seconds / 1e6;
        if (mbs > best_mcopy)
            best_mcopy = mbs;
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) * STREAM);
}

// UseManualTime takes the durations from SetIterationTime, leaving the image making out of the
// reported rate.
BENCHMARK (BM_CachefileToImage)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime ();
BENCHMARK (BM_McopyToImage)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime ();
} // namespace

int main (int argc, char **argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    // A benchmark that was filtered out or failed throughout leaves its best at 0, and no ratio is
    // printed.
    if (best_firmware > 0 && best_mcopy > 0)
        std::printf ("16 MB onto a 64 MB FAT16 image, best of 3: cachefile_write %.1f MB/s, mcopy %.1f MB/s, "
                     "ratio %.2f\n",
                     best_firmware, best_mcopy, best_firmware / best_mcopy);
    const std::string dir = work_dir ();
    if (!dir.empty ())
        static_cast<void> (std::system (("rm -rf '" + dir + "'").c_str ()));
    return 0;
}
