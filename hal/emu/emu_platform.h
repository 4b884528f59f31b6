// The only differences between the host platforms the emulator is built for:
// the text of its banner and the highest file descriptor the host-directory
// file mode hands out as a handle.
#ifndef ZENDREL_HAL_EMU_EMU_PLATFORM_H
#define ZENDREL_HAL_EMU_EMU_PLATFORM_H

struct emu_platform_t
{
    const char *banner;
    int file_descriptor_ceiling;
};

#if defined(__FreeBSD__)
inline constexpr emu_platform_t emu_platform{"zendrel v0.94b: firmware emulator (freebsd_6.2-stable_i386).\n",
                                             7};
#else
inline constexpr emu_platform_t emu_platform{"zendrel v0.94b: firmware emulator (linux_2.6.18-4-686_i686).\n",
                                             9};
#endif

#endif
