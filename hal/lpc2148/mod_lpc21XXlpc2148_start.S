// Start of the LPC2148 image: the exception vectors at address 0 with the
// boot loader's checksum, the clocks (PLL to 60 MHz, memory accelerator,
// peripheral clock), a stack per processor mode, the stacks filled with a
// pattern (so that the deepest use of each can be read), initialised data
// copied from flash, zeroed data, static constructors, then main in System
// mode. Interrupts stay masked until the board layer has set up the
// interrupt controller (lpc21XX_init).
//
// Also here: the ARM-state pieces the Thumb code of the layer calls (the
// processor's interrupt mask) and the entries of the exceptions that end in
// a halt. ARM state throughout, as the core starts in it.
    .syntax unified
    .arm

// ---------------------------------------------------------------------------
// Processor modes and the CPSR's interrupt masks.
    .set    MODE_FIQ, 0x11
    .set    MODE_IRQ, 0x12
    .set    MODE_SVC, 0x13
    .set    MODE_ABT, 0x17
    .set    MODE_UND, 0x1B
    .set    MODE_SYS, 0x1F
    .set    CPSR_I, 0x80
    .set    CPSR_F, 0x40

// System control block (UM10139): its base and the offsets of its registers.
    .set    SCB_BASE, 0xE01FC000
    .set    MAMCR_OFFSET, 0x000
    .set    MAMTIM_OFFSET, 0x004
    .set    MEMMAP_OFFSET, 0x040
    .set    PLLCON_OFFSET, 0x080
    .set    PLLCFG_OFFSET, 0x084
    .set    PLLSTAT_OFFSET, 0x088
    .set    PLLFEED_OFFSET, 0x08C
    .set    VPBDIV_OFFSET, 0x100
    .set    PLLCON_PLLE, 0x01
    .set    PLLCON_PLLC, 0x02
    .set    PLLCFG_MSEL_60MHZ, 0x04         // M = 5: 12 MHz x 5 = 60 MHz
    .set    PLLCFG_PSEL_60MHZ, 0x20         // P = 2: CCO at 240 MHz
    .set    PLLSTAT_PLOCK, 0x400
    .set    PLLFEED_FIRST, 0xAA
    .set    PLLFEED_SECOND, 0x55
    .set    MAMCR_DISABLED, 0
    .set    MAMCR_FULL, 2
    .set    MAMTIM_CYCLES_3, 3              // flash fetch cycles at 60 MHz
    .set    VPBDIV_FULL, 1                  // PCLK = CCLK = 60 MHz
    .set    MEMMAP_USER_FLASH, 1            // vectors from the user flash
    // Polls of PLLSTAT for the lock (each a few cycles at 12 MHz: well over
    // the PLL's lock time).
    .set    PLL_LOCK_POLLS, 0x10000

// The pattern of a stack word never written (as hal/semihost's).
    .set    STACK_FILL, 0x5AC3E1F0

// The exceptions that end in a halt, as lpc2148_fault tells them.
    .set    FAULT_UNDEFINED, 0
    .set    FAULT_SWI, 1
    .set    FAULT_PREFETCH_ABORT, 2
    .set    FAULT_DATA_ABORT, 3
    .set    FAULT_FIQ, 4

// ---------------------------------------------------------------------------
// The vectors. Every vector but the interrupt's is "ldr pc, [pc, #24]",
// which jumps through the table of addresses right behind the eight words,
// so that the words are fixed and their checksum is a constant: the boot
// loader takes the flash as valid user code when the eight words sum to 0
// (mod 2^32). The interrupt's vector jumps to the address the interrupt
// controller offers in VICVectAddr (0xFFFFF030 = 0x18 + 8 - 0xFF0).
    .set    VECTOR_LDR_TABLE, 0xE59FF018    // ldr pc, [pc, #24]
    .set    VECTOR_LDR_VIC, 0xE51FFFF0      // ldr pc, [pc, #-0xFF0]
    .set    VECTOR_CHECKSUM, (0 - (6 * VECTOR_LDR_TABLE + VECTOR_LDR_VIC)) & 0xFFFFFFFF

    .section .vectors, "ax", %progbits
    .global lpc2148_vectors
lpc2148_vectors:
    ldr     pc, [pc, #24]           // reset
    ldr     pc, [pc, #24]           // undefined instruction
    ldr     pc, [pc, #24]           // software interrupt
    ldr     pc, [pc, #24]           // prefetch abort
    ldr     pc, [pc, #24]           // data abort
    .word   VECTOR_CHECKSUM         // the boot loader's checksum of the vectors
    ldr     pc, [pc, #-0xFF0]       // IRQ: VICVectAddr
    ldr     pc, [pc, #24]           // FIQ
    .word   lpc2148_reset
    .word   lpc2148_undefined_entry
    .word   lpc2148_swi_entry
    .word   lpc2148_prefetch_abort_entry
    .word   lpc2148_data_abort_entry
    .word   0
    .word   0
    .word   lpc2148_fiq_entry

// ---------------------------------------------------------------------------
// Reset.
    .section .text.lpc2148_reset, "ax", %progbits
    .type   lpc2148_reset, %function
lpc2148_reset:
    // The PLL: configure, feed, enable, feed, wait for the lock (bounded),
    // connect, feed. Should the lock not come in time, the PLL stays
    // disconnected and the processor runs from the crystal (lpc21XX_test
    // finds the PLL not connected).
    ldr     r0, =SCB_BASE
    mov     r1, #PLLFEED_FIRST
    mov     r2, #PLLFEED_SECOND
    mov     r3, #(PLLCFG_MSEL_60MHZ | PLLCFG_PSEL_60MHZ)
    str     r3, [r0, #PLLCFG_OFFSET]
    str     r1, [r0, #PLLFEED_OFFSET]
    str     r2, [r0, #PLLFEED_OFFSET]
    mov     r3, #PLLCON_PLLE
    str     r3, [r0, #PLLCON_OFFSET]
    str     r1, [r0, #PLLFEED_OFFSET]
    str     r2, [r0, #PLLFEED_OFFSET]
    ldr     r4, =PLL_LOCK_POLLS
1:  ldr     r3, [r0, #PLLSTAT_OFFSET]
    tst     r3, #PLLSTAT_PLOCK
    bne     2f
    subs    r4, r4, #1
    bne     1b
    b       3f
2:  mov     r3, #(PLLCON_PLLE | PLLCON_PLLC)
    str     r3, [r0, #PLLCON_OFFSET]
    str     r1, [r0, #PLLFEED_OFFSET]
    str     r2, [r0, #PLLFEED_OFFSET]

    // The memory accelerator, fully on with three fetch cycles; the
    // peripheral clock at the processor's; the vectors from the flash.
3:  mov     r3, #MAMCR_DISABLED
    str     r3, [r0, #MAMCR_OFFSET]
    mov     r3, #MAMTIM_CYCLES_3
    str     r3, [r0, #MAMTIM_OFFSET]
    mov     r3, #MAMCR_FULL
    str     r3, [r0, #MAMCR_OFFSET]
    mov     r3, #VPBDIV_FULL
    str     r3, [r0, #VPBDIV_OFFSET]
    mov     r3, #MEMMAP_USER_FLASH
    str     r3, [r0, #MEMMAP_OFFSET]

    // Stacks, every mode with interrupts masked. A fault's handler never
    // returns, so the fault modes (and supervisor mode, whose only entry is
    // the software interrupt, a fault here) share the top of the program's
    // stack; the interrupts have their own.
    msr     cpsr_c, #(MODE_IRQ | CPSR_I | CPSR_F)
    ldr     sp, =__irq_stack_top
    ldr     r0, =__stack_top
    msr     cpsr_c, #(MODE_FIQ | CPSR_I | CPSR_F)
    mov     sp, r0
    msr     cpsr_c, #(MODE_ABT | CPSR_I | CPSR_F)
    mov     sp, r0
    msr     cpsr_c, #(MODE_UND | CPSR_I | CPSR_F)
    mov     sp, r0
    msr     cpsr_c, #(MODE_SVC | CPSR_I | CPSR_F)
    mov     sp, r0
    msr     cpsr_c, #(MODE_SYS | CPSR_I | CPSR_F)
    mov     sp, r0

    // Both stacks filled with the pattern.
    ldr     r3, =STACK_FILL
    ldr     r1, =__irq_stack_bottom
    ldr     r2, =__stack_top
4:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     4b

    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
5:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     5b

    mov     r3, #0
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
6:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     6b

    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
7:  cmp     r4, r5
    bhs     8f
    ldr     r0, [r4], #4
    mov     lr, pc
    bx      r0
    b       7b

    // main (0, NULL): the board has no command line.
8:  mov     r0, #0
    mov     r1, #0
    ldr     r2, =main
    mov     lr, pc
    bx      r2
    b       .
    .size   lpc2148_reset, . - lpc2148_reset
    .ltorg

// ---------------------------------------------------------------------------
// Exceptions that end in a halt: lpc2148_fault (kind, address of the
// instruction) with interrupts masked, on the top of the program's stack
// (whatever the program left there: it never runs again).
    .section .text.lpc2148_faults, "ax", %progbits
lpc2148_undefined_entry:
    mov     r0, #FAULT_UNDEFINED
    sub     r1, lr, #4
    b       lpc2148_fault_entry
lpc2148_swi_entry:
    mov     r0, #FAULT_SWI
    sub     r1, lr, #4
    b       lpc2148_fault_entry
lpc2148_prefetch_abort_entry:
    mov     r0, #FAULT_PREFETCH_ABORT
    sub     r1, lr, #4
    b       lpc2148_fault_entry
lpc2148_data_abort_entry:
    mov     r0, #FAULT_DATA_ABORT
    sub     r1, lr, #8
    b       lpc2148_fault_entry
lpc2148_fiq_entry:
    mov     r0, #FAULT_FIQ
    sub     r1, lr, #4
lpc2148_fault_entry:
    mrs     r2, cpsr
    orr     r2, r2, #(CPSR_I | CPSR_F)
    msr     cpsr_c, r2
    ldr     sp, =__stack_top
    ldr     r2, =lpc2148_fault
    mov     lr, pc
    bx      r2
    b       .
    .ltorg

// ---------------------------------------------------------------------------
// The processor's interrupt mask, for the Thumb code of the layer (which
// cannot reach the CPSR).

// std::uint32_t lpc2148_irq_mask (): masks IRQ; returns the CPSR before.
    .section .text.lpc2148_irq_mask, "ax", %progbits
    .global lpc2148_irq_mask
    .type   lpc2148_irq_mask, %function
lpc2148_irq_mask:
    mrs     r0, cpsr
    orr     r1, r0, #CPSR_I
    msr     cpsr_c, r1
    bx      lr
    .size   lpc2148_irq_mask, . - lpc2148_irq_mask

// void lpc2148_irq_restore (std::uint32_t cpsr): IRQ masked as in cpsr.
    .section .text.lpc2148_irq_restore, "ax", %progbits
    .global lpc2148_irq_restore
    .type   lpc2148_irq_restore, %function
lpc2148_irq_restore:
    mrs     r1, cpsr
    bic     r1, r1, #CPSR_I
    and     r0, r0, #CPSR_I
    orr     r1, r1, r0
    msr     cpsr_c, r1
    bx      lr
    .size   lpc2148_irq_restore, . - lpc2148_irq_restore

// void lpc2148_irq_enable (): unmasks IRQ.
    .section .text.lpc2148_irq_enable, "ax", %progbits
    .global lpc2148_irq_enable
    .type   lpc2148_irq_enable, %function
lpc2148_irq_enable:
    mrs     r0, cpsr
    bic     r0, r0, #CPSR_I
    msr     cpsr_c, r0
    bx      lr
    .size   lpc2148_irq_enable, . - lpc2148_irq_enable
