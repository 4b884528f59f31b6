// Start of the board image: the exception vectors at address 0, the stacks,
// the C runtime's memory (initialised data copied from flash, zeroed data),
// static constructors, then main. ARM state, as the core starts in it.
    .syntax unified
    .arm

    .section .vectors, "ax", %progbits
    .global lpc21XX_vectors
lpc21XX_vectors:
    b       lpc21XX_reset           // reset
    b       .                       // undefined instruction
    b       .                       // software interrupt
    b       .                       // prefetch abort
    b       .                       // data abort
    .word   0                       // checksum of the vectors, set when flashing
    ldr     pc, [pc, #-0xFF0]       // IRQ: the interrupt controller's vector
    b       .                       // FIQ

    .section .text.lpc21XX_reset, "ax", %progbits
    .type   lpc21XX_reset, %function
lpc21XX_reset:
    // Interrupt stack in IRQ mode, the program's stack in system mode; both
    // with interrupts masked until the board layer enables them.
    msr     cpsr_c, #0xD2
    ldr     sp, =__irq_stack_top
    msr     cpsr_c, #0xDF
    ldr     sp, =__stack_top

    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b

    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b

    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
3:  cmp     r4, r5
    bhs     4f
    ldr     r0, [r4], #4
    mov     lr, pc
    bx      r0
    b       3b

4:  mov     r0, #0
    mov     r1, #0
    ldr     r2, =main
    mov     lr, pc
    bx      r2
    b       .
    .size   lpc21XX_reset, . - lpc21XX_reset
    .ltorg
