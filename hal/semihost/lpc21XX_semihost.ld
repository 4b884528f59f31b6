/* Memory map of the board image that runs under an ARM emulator with
   semihosting (qemu-arm, which loads it as a debugger would: every section
   at its own address, so initialised data is loaded in RAM and not copied
   from flash). The board's flash and RAM are those of hal/stub/lpc21XX.ld:
   512 KiB of flash at 0, 32 KiB of RAM at 0x40000000 holding the firmware's
   data, the interrupt stack and the program's stack, which grows down from
   the top. Beyond the board, the emulator's own RAM at 0x60000000 holds
   every byte of the board layer's state (the emulated card, receiver,
   console and clock) and the stack the emulated devices run on, so that
   the board's RAM and its two stacks hold what they hold on the board. */
MEMORY
{
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    ram (rwx)  : ORIGIN = 0x40000000, LENGTH = 32K
    emu (rw)   : ORIGIN = 0x60000000, LENGTH = 256K
}

__stack_size = DEFINED (__stack_size) ? __stack_size : 2048;
__irq_stack_size = DEFINED (__irq_stack_size) ? __irq_stack_size : 768;
__device_stack_size = 16K;

ENTRY (lpc21XX_semihost_reset)

SECTIONS
{
    .text :
    {
        KEEP (*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN (4);
        __init_array_start = .;
        KEEP (*(SORT (.init_array.*)))
        KEEP (*(.init_array))
        __init_array_end = .;
        . = ALIGN (4);
    } > flash

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > flash

    /* The board layer's state: everything of its library. */
    .emu_data : ALIGN (8)
    {
        *libzendrel_semihost.a:*(.data .data.*)
    } > emu
    .emu_bss (NOLOAD) : ALIGN (8)
    {
        __emu_bss_start = .;
        *libzendrel_semihost.a:*(.bss .bss.* COMMON)
        . = ALIGN (8);
        __emu_bss_end = .;
        __device_stack_bottom = .;
        . += __device_stack_size;
        __device_stack_top = .;
    } > emu

    .data : ALIGN (4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN (4);
        __data_end = .;
    } > ram

    .bss (NOLOAD) : ALIGN (4)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN (4);
        __bss_end = .;
    } > ram

    .stack (NOLOAD) : ALIGN (8)
    {
        __irq_stack_bottom = .;
        . += __irq_stack_size;
        __irq_stack_top = .;
        . = ORIGIN (ram) + LENGTH (ram);
        __stack_top = .;
    } > ram
    ASSERT (__stack_top - __irq_stack_top >= __stack_size, "RAM: no room left for the program's stack")

    /DISCARD/ :
    {
        *(.init .fini .fini_array*)
    }
}
