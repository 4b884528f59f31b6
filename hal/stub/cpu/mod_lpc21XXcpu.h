// What the firmware needs of the processor it runs on, for the board's
// single-core ARM7TDMI: flags shared with interrupt context. An interrupt
// only ever runs between two instructions of the main program, and a byte
// is loaded or stored by one instruction, so a volatile access is whole; a
// compiler barrier keeps the other memory accesses on their side of it. The
// core has no atomic instructions and needs none here.
#ifndef ZENDREL_HAL_STUB_CPU_MOD_LPC21XXCPU_H
#define ZENDREL_HAL_STUB_CPU_MOD_LPC21XXCPU_H

inline unsigned char lpc21XX_flag_load (const volatile unsigned char &flag)
{
    const unsigned char value = flag;
    __asm__ __volatile__("" : : : "memory");
    return value;
}

inline void lpc21XX_flag_store (volatile unsigned char &flag, unsigned char value)
{
    __asm__ __volatile__("" : : : "memory");
    flag = value;
}

#endif
