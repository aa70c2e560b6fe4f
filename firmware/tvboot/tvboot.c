/*
 * TvBoot: Torvane's serial bootloader for ATmega chips.
 *
 * Lives in the boot section and speaks Torvane's byte protocol over UART0:
 *   target -> host  '?'            repeated while it waits for the first command
 *   host -> target  'u' + 1 byte   information request; answer:
 *                                  "TvBoot+1 CCCC&<page>,<boot address>,<chip>,<F_CPU>,<version>*"
 *   host -> target  'w'            erase the application flash, answer '@'
 *   host -> target  0x01 + page    write the next page (from address 0 upwards), answer '@'
 *   host -> target  0x00           leave for the application
 * Without a host command for BOOT_TIMEOUT_MS it leaves for the application, if there is one.
 * It never writes at or above its own section: a page that would land there, or a page sent
 * before 'w', is read whole and answered '!'.
 *
 * "+1" in the reply says that TvBoot also speaks the checked protocol (README.md), and CCCC is
 * the CRC of the fields, so that a host on a lossy link can tell a cut reply from a good one. A
 * host that knows only the commands above ignores both: they stand before the '&'.
 */
#include <avr/boot.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>
#include <util/crc16.h>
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
#define TVBOOT_VERSION "2.0"

#define STR_(x) #x
#define STR(x) STR_(x)

#define PAGE_COUNT ((uint16_t)(BOOT_START / SPM_PAGESIZE))

/* Flash addresses: 16 bits where the flash allows, which keeps TvBoot well inside 2 KiB. */
#if FLASHEND > 0xFFFF
typedef uint32_t addr_t;
#else
typedef uint16_t addr_t;
#endif
#define APP_END ((addr_t)BOOT_START)

/* Checked frames: STX, command, index (2 bytes, low first), the page for 'P', CRC of
 * command..payload (2 bytes, low first). Answers: code, index, value, CRC of those 5 bytes. */
#define STX 0x02
#define CMD_ERASE 'W'  /* index: the host's session number */
#define CMD_PAGE 'P'   /* index: page number */
#define CMD_VERIFY 'V' /* index: page count; value of the answer: CRC of pages 0..count-1 */
#define CMD_GO 'G'     /* leave for the application */
#define ANS_DONE 'K'   /* value 0: written now, 1: had it already */
#define ANS_DAMAGED 'N'
#define ANS_REFUSED 'F' /* value 1: outside the application, 2: read back differs, 3: no erase */
#define ANS_CRC 'V'

/* One copy of the CRC step instead of one per use: it is inline assembly. */
static __attribute__((noinline)) uint16_t crc_step(uint16_t crc, uint8_t b)
{
    return _crc_xmodem_update(crc, b);
}

static const char fields_text[] PROGMEM =
    STR(SPM_PAGESIZE) ",0x" BOOT_START_HEX "," CHIP_NAME "," F_CPU_TEXT "," TVBOOT_VERSION;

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

static uint8_t flash_byte(addr_t addr)
{
#if FLASHEND > 0xFFFF
    return pgm_read_byte_far(addr);
#else
    return pgm_read_byte((uint16_t)addr);
#endif
}

static void start_application(void)
{
    boot_rww_enable_safe();
    /* An erased vector means there is no application: stay here. */
    if (flash_byte(0) == 0xFF && flash_byte(1) == 0xFF)
        return;
    UCSR0B = 0;
    ((void (*)(void))0)();
}

static void erase_application(void)
{
    for (addr_t a = 0; a < APP_END; a += SPM_PAGESIZE) {
        boot_page_erase_safe(a);
        boot_spm_busy_wait();
    }
    boot_rww_enable_safe();
}

static uint8_t buf[SPM_PAGESIZE];

/* Fills buf from the host; 0 when the host went quiet in the middle. The whole page is read
 * even when it will be refused: its bytes are data, and read as commands they could erase the
 * flash. */
static uint8_t read_page(uint16_t *crc)
{
    uint16_t sum = *crc;
    for (uint16_t i = 0; i < SPM_PAGESIZE; ++i) {
        uint8_t c;
        if (!get_timed(500, &c))
            return 0;
        buf[i] = c;
        sum = _crc_xmodem_update(sum, c); /* inline: it runs for every byte of an upload */
    }
    *crc = sum;
    return 1;
}

/* Writes buf at `addr` and reads it back; 0 when the flash does not hold what was sent. */
static uint8_t program_page(addr_t addr)
{
    for (uint16_t i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill_safe(addr + i, buf[i] | ((uint16_t)buf[i + 1] << 8));
    boot_page_write_safe(addr);
    boot_spm_busy_wait();
    boot_rww_enable_safe();
    for (uint16_t i = 0; i < SPM_PAGESIZE; ++i)
        if (flash_byte(addr + i) != buf[i])
            return 0;
    return 1;
}

static void answer(uint8_t code, uint16_t index, uint16_t value)
{
    uint8_t frame[5] = {code, (uint8_t)index, (uint8_t)(index >> 8), (uint8_t)value, (uint8_t)(value >> 8)};
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < 5; ++i) {
        put(frame[i]);
        crc = crc_step(crc, frame[i]);
    }
    put((uint8_t)crc);
    put((uint8_t)(crc >> 8));
}

static void put_hex4(uint16_t v)
{
    for (int8_t s = 12; s >= 0; s -= 4) {
        uint8_t d = (v >> s) & 0x0F;
        put(d < 10 ? '0' + d : 'A' - 10 + d);
    }
}

static void send_info(void)
{
    uint16_t crc = 0xFFFF;
    for (const char *p = fields_text; pgm_read_byte(p); ++p)
        crc = crc_step(crc, pgm_read_byte(p));
    const char *head = "TvBoot+1 ";
    while (*head)
        put(*head++);
    put_hex4(crc);
    put('&');
    for (const char *p = fields_text; pgm_read_byte(p); ++p)
        put(pgm_read_byte(p));
    put('*');
}

/* The checked protocol's state: which pages of the current session are in the flash. A page
 * the host sends again (its answer was lost, or a link repeated it) is answered without being
 * written twice, and pages may come in any order. */
static uint16_t session;
static uint8_t session_open;
static uint8_t written[(PAGE_COUNT + 7) / 8];

/* One checked frame, after its STX. Returns 1 when the host asked to leave. */
static uint8_t checked_frame(void)
{
    uint8_t head[3];
    uint16_t crc = 0xFFFF;
    for (uint8_t i = 0; i < 3; ++i) {
        if (!get_timed(500, &head[i]))
            return 0;
        crc = crc_step(crc, head[i]);
    }
    const uint8_t cmd = head[0];
    const uint16_t index = head[1] | ((uint16_t)head[2] << 8);
    if (cmd == CMD_PAGE && !read_page(&crc))
        return 0;
    uint8_t lo, hi;
    if (!get_timed(500, &lo) || !get_timed(500, &hi))
        return 0;
    if (crc != (lo | ((uint16_t)hi << 8))) {
        answer(ANS_DAMAGED, index, 0);
        return 0;
    }
    switch (cmd) {
    case CMD_ERASE:
        /* The same session again is a repeated command, not a new upload. */
        if (!session_open || session != index) {
            erase_application();
            for (uint8_t i = 0; i < sizeof written; ++i)
                written[i] = 0;
            session = index;
            session_open = 1;
        }
        answer(ANS_DONE, index, 0);
        break;
    case CMD_PAGE: {
        const uint8_t bit = (uint8_t)(1u << (index & 7));
        if (!session_open)
            answer(ANS_REFUSED, index, 3);
        else if (index >= PAGE_COUNT)
            answer(ANS_REFUSED, index, 1);
        else if (written[index >> 3] & bit)
            answer(ANS_DONE, index, 1);
        else if (program_page((addr_t)index * SPM_PAGESIZE)) {
            written[index >> 3] |= bit;
            answer(ANS_DONE, index, 0);
        } else {
            /* A page written once cannot be written again without an erase: the upload has
             * to start over, and the host says so. */
            written[index >> 3] |= bit;
            answer(ANS_REFUSED, index, 2);
        }
        break;
    }
    case CMD_VERIFY: {
        uint16_t sum = 0xFFFF;
        const addr_t end = (addr_t)(index > PAGE_COUNT ? PAGE_COUNT : index) * SPM_PAGESIZE;
        for (addr_t a = 0; a < end; ++a)
            sum = _crc_xmodem_update(sum, flash_byte(a)); /* inline: the whole flash goes through here */
        answer(ANS_CRC, index, sum);
        break;
    }
    case CMD_GO:
        answer(ANS_DONE, index, 0);
        return 1;
    default:
        answer(ANS_REFUSED, index, 0);
        break;
    }
    return 0;
}

/* After the answer to "go": the answer must leave the shift register before the UART is
 * switched off. Without an application the session ends and TvBoot keeps waiting. */
static void leave(void)
{
    _delay_ms(3);
    session_open = 0;
    start_application();
}

int main(void)
{
    uart_init();
    uint8_t prompting = 1;
    uint8_t erased = 0;
    /* Every host asks for the information before it erases: a 'w' without that is a stray byte
     * (an application that jumped here on a '?' typed in a terminal, and the rest of the line). */
    uint8_t asked = 0;
    addr_t next_page = 0;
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
                session_open = 0;
            }
            continue;
        }
        if (session_open) {
            /* Inside a checked session only frames count: a stray byte (a damaged STX leaves a
             * page's bytes behind) must not erase, write or leave. It may be a new host's soft
             * reset, though, so the prompt comes back; an information request is answered and
             * the session stays, since a page's bytes may hold a 'u' too. */
            if (c == STX) {
                prompting = 0;
                idle_ms = 0;
                if (checked_frame()) {
                    leave();
                    prompting = 1;
                }
            } else if (c == 'u') {
                if (get_timed(200, &c)) {
                    prompting = 0;
                    send_info();
                }
            } else {
                prompting = 1;
            }
            continue;
        }
        switch (c) {
        case 'u':
            if (get_timed(200, &c)) {
                prompting = 0;
                idle_ms = 0;
                asked = 1;
                send_info();
            }
            break;
        case 'w':
            if (!asked) {
                prompting = 1;
                break;
            }
            prompting = 0;
            idle_ms = 0;
            erase_application();
            erased = 1;
            next_page = 0;
            put('@');
            break;
        case 0x01:
            idle_ms = 0;
            if (read_page(&(uint16_t){0}) && erased && next_page + SPM_PAGESIZE <= APP_END
                && program_page(next_page)) {
                next_page += SPM_PAGESIZE;
                put('@');
            } else {
                put('!');
            }
            break;
        case STX:
            prompting = 0;
            idle_ms = 0;
            if (checked_frame()) {
                leave();
                prompting = 1;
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
