/*
 * TvBoot: Torvane's serial bootloader for ATmega chips.
 *
 * Lives in the boot section and speaks Torvane's byte protocol over UART0:
 *   target -> host  '?'            repeated while it waits for the first command
 *   host -> target  'u' + 1 byte   information request; answer:
 *                                  "TvBoot&<page>,<boot address>,<chip>,<F_CPU>,<version>*"
 *   host -> target  'w'            erase the application flash, answer '@'
 *   host -> target  0x01 + page    write the next page (from address 0 upwards), answer '@'
 *   host -> target  0x00           leave for the application
 * Without a host command for BOOT_TIMEOUT_MS it leaves for the application, if there is one.
 * It never writes at or above its own section: a page that would land there, or a page sent
 * before 'w', is read whole and answered '!'.
 */
#include <avr/boot.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>
#include <util/delay.h>

#ifndef BAUD
#define BAUD 115200UL
#endif
#ifndef BOOT_START
#error "BOOT_START (byte address of the boot section) must be given"
#endif
#ifndef CHIP_NAME
#error "CHIP_NAME must be given"
#endif
#ifndef F_CPU_TEXT
#error "F_CPU_TEXT (F_CPU as decimal text) must be given"
#endif
#ifndef BOOT_TIMEOUT_MS
#define BOOT_TIMEOUT_MS 3000U
#endif
#define TVBOOT_VERSION "1.0"

#define STR_(x) #x
#define STR(x) STR_(x)

static const char info_text[] PROGMEM =
    "TvBoot&" STR(SPM_PAGESIZE) ",0x" BOOT_START_HEX "," CHIP_NAME "," F_CPU_TEXT "," TVBOOT_VERSION "*";

/* Keeps the watchdog from resetting us when an application left it running. */
void early_wdt_off(void) __attribute__((naked, used, section(".init3")));
void early_wdt_off(void)
{
    MCUSR = 0;
    wdt_disable();
}

static void uart_init(void)
{
    UCSR0A = _BV(U2X0);
    UBRR0 = (uint16_t)((F_CPU + BAUD * 4UL) / (BAUD * 8UL) - 1UL);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
}

static void put(uint8_t c)
{
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UDR0 = c;
}

static uint8_t have_byte(void)
{
    return UCSR0A & _BV(RXC0);
}

/* Waits for a byte for at most about `ms` milliseconds; 0 when none came. */
static uint8_t get_timed(uint16_t ms, uint8_t *c)
{
    for (uint16_t t = 0; t < ms * 10U; ++t) {
        if (have_byte()) {
            *c = UDR0;
            return 1;
        }
        _delay_us(100);
    }
    return 0;
}

static void start_application(void)
{
    boot_rww_enable_safe();
    /* An erased vector means there is no application: stay here. */
    if (pgm_read_word(0) == 0xFFFF)
        return;
    UCSR0B = 0;
    ((void (*)(void))0)();
}

static void erase_application(void)
{
    for (uint32_t a = 0; a < BOOT_START; a += SPM_PAGESIZE) {
        boot_page_erase_safe(a);
        boot_spm_busy_wait();
    }
    boot_rww_enable_safe();
}

/* Reads one page from the host and writes it at `addr`; 0 when the page was refused. The whole
 * page is read even when it will be refused (no erase first, or it would reach the boot
 * section): its bytes are data, and read as commands they could erase the flash. */
static uint8_t write_page(uint32_t addr, uint8_t erased)
{
    static uint8_t buf[SPM_PAGESIZE];
    for (uint16_t i = 0; i < SPM_PAGESIZE; ++i) {
        uint8_t c;
        if (!get_timed(500, &c))
            return 0;
        buf[i] = c;
    }
    if (!erased || addr + SPM_PAGESIZE > BOOT_START)
        return 0;
    for (uint16_t i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill_safe(addr + i, buf[i] | ((uint16_t)buf[i + 1] << 8));
    boot_page_write_safe(addr);
    boot_spm_busy_wait();
    boot_rww_enable_safe();
    return 1;
}

int main(void)
{
    uart_init();
    uint8_t prompting = 1;
    uint8_t erased = 0;
    uint32_t next_page = 0;
    uint16_t idle_ms = 0;

    for (;;) {
        uint8_t c;
        if (prompting)
            put('?');
        if (!get_timed(20, &c)) {
            idle_ms += 20;
            if (idle_ms >= BOOT_TIMEOUT_MS) {
                start_application();
                idle_ms = 0;
                prompting = 1;
            }
            continue;
        }
        switch (c) {
        case 'u':
            if (get_timed(200, &c)) {
                prompting = 0;
                idle_ms = 0;
                for (const char *p = info_text; pgm_read_byte(p); ++p)
                    put(pgm_read_byte(p));
            }
            break;
        case 'w':
            prompting = 0;
            idle_ms = 0;
            erase_application();
            erased = 1;
            next_page = 0;
            put('@');
            break;
        case 0x01:
            idle_ms = 0;
            if (write_page(next_page, erased)) {
                next_page += SPM_PAGESIZE;
                put('@');
            } else {
                put('!');
            }
            break;
        case 0x00:
            start_application();
            break;
        default:
            /* Anything else (a host's soft reset command, line noise) is not a command: a host
             * may be starting a new session, so show again that we are here. */
            prompting = 1;
            break;
        }
    }
}
