/* Seed text of port and bit defines, pin names aliased both ways, and two macros naming each
   other. */
#define PORTB _SFR_IO8(0x18)
#define DDRB _SFR_IO8(0x17)
/* UCSRA */
#define RXC	7
#define UDRE	5
/* PORTB */
#define PB7	7
#define PB5	5
#if defined(PB5) && !defined(PORTB5)
#  define PORTB5 PB5
#elif defined(PORTB5) && !defined(PB5)
#  define PB5 PORTB5
#endif
#define PD2 PORTD2
#define X Y
#define Y X
