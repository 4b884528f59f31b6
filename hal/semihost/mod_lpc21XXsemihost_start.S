// Start of the board image under an ARM emulator with semihosting: the
// stacks filled with a pattern (so that the deepest use of each can be read
// at the end), the zeroed data of the board and of the emulator's RAM, static
// constructors, the command line, then main. The emulator loads every
// section at its own address, so initialised data needs no copy. ARM state,
// as the core starts in it.
//
// Also here: the semihosting call, and the call of a function on another
// stack, with which the board layer runs the firmware's interrupt callbacks
// on the interrupt stack and the emulated devices on a stack of their own.
    .syntax unified
    .arm

    // The pattern of a stack word never written.
    .set    STACK_FILL, 0x5AC3E1F0

    .section .text.lpc21XX_semihost_reset, "ax", %progbits
    .global lpc21XX_semihost_reset
    .type   lpc21XX_semihost_reset, %function
lpc21XX_semihost_reset:
    ldr     sp, =__stack_top

    ldr     r3, =STACK_FILL
    ldr     r1, =__irq_stack_bottom
    ldr     r2, =__stack_top
1:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__device_stack_bottom
    ldr     r2, =__device_stack_top
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b

    mov     r3, #0
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
3:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     3b
    ldr     r1, =__emu_bss_start
    ldr     r2, =__emu_bss_end
4:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     4b

    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
5:  cmp     r4, r5
    bhs     6f
    ldr     r0, [r4], #4
    mov     lr, pc
    bx      r0
    b       5b

    // argc = lpc21XX_semihost_args (&argv): the words on the stack above
    // main's frame are the start code's own.
6:  sub     sp, sp, #8
    mov     r0, sp
    ldr     r2, =lpc21XX_semihost_args
    mov     lr, pc
    bx      r2
    ldr     r1, [sp]
    add     sp, sp, #8
    ldr     r2, =main
    mov     lr, pc
    bx      r2
    b       .
    .size   lpc21XX_semihost_reset, . - lpc21XX_semihost_reset
    .ltorg

    .thumb

// std::int32_t lpc21XX_semihost_call (std::uint32_t operation, const void *block):
// the semihosting trap of Thumb state; the result comes back in r0.
    .section .text.lpc21XX_semihost_call, "ax", %progbits
    .global lpc21XX_semihost_call
    .type   lpc21XX_semihost_call, %function
    .thumb_func
lpc21XX_semihost_call:
    svc     0xAB
    bx      lr
    .size   lpc21XX_semihost_call, . - lpc21XX_semihost_call

// void lpc21XX_semihost_switch (void (*function) (void *), void *context, void *stack_top):
// calls function (context) with the stack pointer at stack_top (8-byte
// aligned), and comes back on the caller's stack.
    .section .text.lpc21XX_semihost_switch, "ax", %progbits
    .global lpc21XX_semihost_switch
    .type   lpc21XX_semihost_switch, %function
    .thumb_func
lpc21XX_semihost_switch:
    push    {r4, lr}
    mov     r4, sp
    mov     sp, r2
    movs    r2, r0
    movs    r0, r1
    bl      1f
    mov     sp, r4
    pop     {r4}
    pop     {r1}
    bx      r1
1:  bx      r2
    .size   lpc21XX_semihost_switch, . - lpc21XX_semihost_switch
