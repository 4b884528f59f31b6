# Toolchain of the board: the LPC21xx's ARM7TDMI core in Thumb mode, with
# Debian's bare-metal GCC and newlib (packages gcc-arm-none-eabi,
# libstdc++-arm-none-eabi-newlib, libnewlib-arm-none-eabi). It builds the
# firmware against the LPC2148 board layer (hal/lpc2148) into zendrel.elf
# and zendrel.hex, the image that is flashed:
#   cmake -S . -B build/board -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/arm7tdmi.cmake -DZENDREL_WERROR=ON
# or, with -DZENDREL_BOARD=semihost, against the board layer that runs it
# under an ARM emulator (scripts/board-run), or with -DZENDREL_BOARD=stub
# against the stand-in that does nothing; the firmware is built the same
# way for all.
set (CMAKE_SYSTEM_NAME Generic)
set (CMAKE_SYSTEM_PROCESSOR arm)

set (CMAKE_C_COMPILER arm-none-eabi-gcc)
set (CMAKE_CXX_COMPILER arm-none-eabi-g++)
set (CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# A bare-metal compiler cannot link a test program without the board's start
# files and memory map; check it on a library instead.
set (CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Every function and object in a section of its own, so that the link drops
# what nothing uses; the call graph with each function's stack frame beside
# every object (.ci), for scripts/size.
set (ZENDREL_ARM7TDMI_FLAGS "-mcpu=arm7tdmi -mthumb -ffunction-sections -fdata-sections")
set (CMAKE_C_FLAGS_INIT "${ZENDREL_ARM7TDMI_FLAGS}")
set (CMAKE_CXX_FLAGS_INIT "${ZENDREL_ARM7TDMI_FLAGS} -fno-exceptions -fno-rtti -fcallgraph-info=su")
set (CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi")
# Size first, as on the board; no debug information is needed to measure.
set (CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type of the board image")

set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The firmware goes against the board's own layer unless told otherwise;
# there are no host tools or tests to build.
set (ZENDREL_BOARD lpc2148 CACHE STRING "Board layer: emu (host emulation), lpc2148, stub or semihost (board image)")
set (ZENDREL_TESTS OFF CACHE BOOL "Build the tests")
