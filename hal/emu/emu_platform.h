// What differs between the host platforms the emulator is built for: the
// text of its banner. (The host-directory file mode limits open files by
// count, which holds on every platform whatever descriptors the process
// holds, so it needs no per-platform descriptor ceiling.)
#ifndef ZENDREL_HAL_EMU_EMU_PLATFORM_H
#define ZENDREL_HAL_EMU_EMU_PLATFORM_H

struct emu_platform_t
{
    const char *banner;
};

#if defined(__FreeBSD__)
inline constexpr emu_platform_t emu_platform{
    "zendrel v0.94b: firmware emulator (freebsd_6.2-stable_i386).\n"};
#else
inline constexpr emu_platform_t emu_platform{
    "zendrel v0.94b: firmware emulator (linux_2.6.18-4-686_i686).\n"};
#endif

#endif
