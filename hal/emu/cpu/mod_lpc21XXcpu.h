// What the firmware needs of the processor it runs on, for the host: flags
// shared with interrupt context. Here "interrupt context" is the timer
// thread or the shutdown thread, running in parallel with the main thread, so
// a flag is a real atomic byte with acquire/release ordering: what was
// written before a flag was raised is seen by whoever sees it raised.
#ifndef ZENDREL_HAL_EMU_CPU_MOD_LPC21XXCPU_H
#define ZENDREL_HAL_EMU_CPU_MOD_LPC21XXCPU_H

inline unsigned char lpc21XX_flag_load (const volatile unsigned char &flag)
{
    return __atomic_load_n (&flag, __ATOMIC_ACQUIRE);
}

inline void lpc21XX_flag_store (volatile unsigned char &flag, unsigned char value)
{
    __atomic_store_n (&flag, value, __ATOMIC_RELEASE);
}

#endif
