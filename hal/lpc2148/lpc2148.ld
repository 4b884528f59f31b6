/* Memory map of the LPC2148 image that is flashed: 512 KiB of flash at 0
   (the vectors first; the serial boot loader occupies the top 12 KiB, which
   the image must leave alone), 32 KiB of RAM at 0x40000000. RAM holds the
   initialised and zeroed data, then the interrupt stack and the program's
   stack, which grows down from the top; the start code fills both with a
   pattern. The link fails when the data and the reserved stacks do not fit.
   The symbols are those of hal/stub/lpc21XX.ld that scripts/size reads. */
MEMORY
{
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 500K
    ram (rwx)  : ORIGIN = 0x40000000, LENGTH = 32K
}

/* Stack reserved for the program (main and everything it calls) and for
   interrupts; scripts/size checks the call graph's worst case against them. */
__stack_size = DEFINED (__stack_size) ? __stack_size : 2048;
__irq_stack_size = DEFINED (__irq_stack_size) ? __irq_stack_size : 768;

ENTRY (lpc2148_vectors)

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
    ASSERT (lpc2148_vectors == 0, "the vectors must lie at address 0")

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > flash

    .data : ALIGN (4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN (4);
        __data_end = .;
    } > ram AT > flash
    __data_load = LOADADDR (.data);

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
