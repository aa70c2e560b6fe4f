/*
 * blink: toggles the LED on PB5 (Arduino pin 13) twice a second.
 */
#include <avr/io.h>
#include <util/delay.h>

int main(void)
{
    DDRB |= (1 << PB5);
    for (;;) {
        PORTB ^= (1 << PB5);
        _delay_ms(250);
    }
}
