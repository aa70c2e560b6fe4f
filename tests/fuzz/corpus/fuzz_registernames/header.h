/* Seed text of register and bit defines, one guarded define and an include. */
#define TCCR1A _SFR_MEM8(0x80)
#define COM1A1 7
#define SREG_I (7)
#if defined(__COMPILING_AVR_LIBC__)
#define XX _SFR_IO8(1)
#endif
#include <avr/other.h>
