/*
 * tvsim: a simulated AVR chip for Torvane's tests and benchmarks.
 *
 *   tvsim --mcu atmega328p --freq 16000000 --hex boot.hex [--hex app.hex] [--start 0x7800]
 *         [--udp PORT] [--ext-reset] [--flash-out FILE] [--stuck-bit ADDR:MASK]
 *
 * Loads the images into flash, starts at --start (or at the lowest address of the first image),
 * and puts UART0 on a pseudo-terminal, or with --udp on a UDP port of 127.0.0.1 (0 picks one).
 * It prints "UART0 pty: PATH" or "UART0 udp: 127.0.0.1:PORT" and "ready" on standard output.
 * The simulation is paced to real time, so the firmware's own timeouts hold. On SIGTERM or
 * SIGINT it writes the whole flash to --flash-out and exits.
 *
 * --stuck-bit makes a broken flash cell: the bits of MASK at byte ADDR read 0 whatever is
 * written there, as on a worn chip or behind a programmer that garbles a byte. Whoever reads
 * the flash back (a bootloader verifying, avrdude -U ...:v) sees the difference.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <simavr/avr_uart.h>
#include <simavr/parts/uart_pty.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>

static volatile sig_atomic_t g_stop = 0;
static void on_signal(int sig) { (void)sig; g_stop = 1; }

/* The UDP bridge: bytes from the chip are collected and sent as one datagram per pass of the
 * main loop to the last peer that wrote to us; bytes from the peer enter the UART as its
 * receive buffer has room (XON/XOFF from the UART model). */
typedef struct {
    int sock;
    struct sockaddr_in peer;
    int have_peer;
    int xon;
    uint8_t out[4096];
    size_t out_len;
    uint8_t in[65536];
    size_t in_head, in_len;
    avr_irq_t *uart_input;
} udp_bridge_t;

static void bridge_out(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq;
    udp_bridge_t *b = param;
    if (b->out_len < sizeof b->out)
        b->out[b->out_len++] = (uint8_t)value;
}
static void bridge_xon(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq; (void)value;
    ((udp_bridge_t *)param)->xon = 1;
}
static void bridge_xoff(struct avr_irq_t *irq, uint32_t value, void *param)
{
    (void)irq; (void)value;
    ((udp_bridge_t *)param)->xon = 0;
}

static void bridge_pump(udp_bridge_t *b)
{
    uint8_t buf[2048];
    for (;;) {
        struct sockaddr_in from;
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(b->sock, buf, sizeof buf, MSG_DONTWAIT, (struct sockaddr *)&from, &fl);
        if (n < 0)
            break;
        b->peer = from;
        b->have_peer = 1;
        for (ssize_t i = 0; i < n && b->in_len < sizeof b->in; ++i) {
            b->in[(b->in_head + b->in_len) % sizeof b->in] = buf[i];
            b->in_len++;
        }
    }
    while (b->xon && b->in_len) {
        uint8_t c = b->in[b->in_head];
        b->in_head = (b->in_head + 1) % sizeof b->in;
        b->in_len--;
        avr_raise_irq(b->uart_input, c);
    }
    if (b->out_len && b->have_peer) {
        sendto(b->sock, b->out, b->out_len, 0, (struct sockaddr *)&b->peer, sizeof b->peer);
        b->out_len = 0;
    }
}

/* simavr clears UDRE0 when the transmitter is switched off and sets it again only when a byte
 * it sends completes, while on the chip UDRE0 stays 1 whenever the transmit buffer is empty. A
 * bootloader that switches the UART off before it starts the application (as TvBoot does, to
 * hand over clean pins) would leave the application waiting for ever to send its first byte,
 * unless a byte of the bootloader was still on its way. So: switching the transmitter on finds
 * an empty buffer, as on the chip. UCSR0A/UCSR0B sit at 0xC0/0xC1 on every chip tvsim is used
 * with (ATmega328P, ATmega644). */
#define UCSR0A_ADDR 0xC0
#define UCSR0B_ADDR 0xC1
#define UDRE0_BIT 5
#define TXEN0_BIT 3
static void ucsr0b_written(struct avr_irq_t *irq, uint32_t value, void *param)
{
    avr_t *avr = param;
    if ((value & (1u << TXEN0_BIT)) && !(irq->value & (1u << TXEN0_BIT)))
        avr->data[UCSR0A_ADDR] |= 1u << UDRE0_BIT;
}

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* Intel HEX into flash. Our own reader, because simavr's refuses the start-address records
 * (type 03) that avr-objcopy writes. */
static int hexval(const char *p, int n, uint32_t *out)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 16 + (uint32_t)d;
    }
    *out = v;
    return 0;
}

static int load_hex(avr_t *avr, const char *file, uint32_t *lowest)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        fprintf(stderr, "tvsim: cannot read %s\n", file);
        return -1;
    }
    char line[600];
    uint32_t base = 0;
    int lineno = 0;
    while (fgets(line, sizeof line, f)) {
        ++lineno;
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\r' || *p == '\n' || !*p)
            continue;
        uint32_t count, addr, type;
        if (*p != ':' || hexval(p + 1, 2, &count) || hexval(p + 3, 4, &addr) || hexval(p + 7, 2, &type)) {
            fprintf(stderr, "tvsim: %s:%d is not a HEX record\n", file, lineno);
            fclose(f);
            return -1;
        }
        uint8_t data[256];
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t b;
            if (hexval(p + 9 + 2 * i, 2, &b)) {
                fprintf(stderr, "tvsim: %s:%d is cut short\n", file, lineno);
                fclose(f);
                return -1;
            }
            data[i] = (uint8_t)b;
        }
        if (type == 1)
            break;
        if (type == 2 && count == 2)
            base = (uint32_t)((data[0] << 8) | data[1]) << 4;
        else if (type == 4 && count == 2)
            base = (uint32_t)((data[0] << 8) | data[1]) << 16;
        else if (type == 0) {
            const uint32_t at = base + addr;
            if (at + count > avr->flashend + 1) {
                fprintf(stderr, "tvsim: %s does not fit the flash (0x%x + %u > 0x%x)\n", file, at, count, avr->flashend + 1);
                fclose(f);
                return -1;
            }
            memcpy(avr->flash + at, data, count);
            if (at < *lowest)
                *lowest = at;
            if (at + count > avr->codeend)
                avr->codeend = at + count;
        }
    }
    fclose(f);
    return 0;
}

int main(int argc, char *argv[])
{
    const char *mcu = "atmega328p", *flash_out = NULL;
    const char *hex[4];
    int nhex = 0, udp_port = -1, ext_reset = 0;
    long start = -1;
    unsigned long freq = 16000000UL;
    long stuck_addr = -1;
    unsigned stuck_mask = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (!strcmp(a, "--mcu") && v) { mcu = v; ++i; }
        else if (!strcmp(a, "--freq") && v) { freq = strtoul(v, NULL, 0); ++i; }
        else if (!strcmp(a, "--hex") && v && nhex < 4) { hex[nhex++] = v; ++i; }
        else if (!strcmp(a, "--start") && v) { start = strtol(v, NULL, 0); ++i; }
        else if (!strcmp(a, "--udp") && v) { udp_port = atoi(v); ++i; }
        else if (!strcmp(a, "--flash-out") && v) { flash_out = v; ++i; }
        else if (!strcmp(a, "--ext-reset")) { ext_reset = 1; }
        else if (!strcmp(a, "--stuck-bit") && v) {
            char *end = NULL;
            stuck_addr = strtol(v, &end, 0);
            stuck_mask = end && *end == ':' ? (unsigned)strtoul(end + 1, NULL, 0) : 1u;
            ++i;
        }
        else { fprintf(stderr, "tvsim: unknown argument %s\n", a); return 2; }
    }

    avr_t *avr = avr_make_mcu_by_name(mcu);
    if (!avr) {
        fprintf(stderr, "tvsim: unknown chip %s\n", mcu);
        return 2;
    }
    avr_init(avr);
    avr->frequency = freq;
    avr->log = LOG_ERROR;
    memset(avr->flash, 0xFF, avr->flashend + 1);
    uint32_t lowest = 0xFFFFFFFF, first_lowest = 0xFFFFFFFF;
    for (int i = 0; i < nhex; ++i) {
        uint32_t low = 0xFFFFFFFF;
        if (load_hex(avr, hex[i], &low) != 0)
            return 2;
        if (i == 0)
            first_lowest = low;
        if (low < lowest)
            lowest = low;
    }
    uint32_t pc = start >= 0 ? (uint32_t)start : (first_lowest == 0xFFFFFFFF ? 0 : first_lowest);
    avr->reset_pc = pc;
    avr->pc = pc;
    if (stuck_addr > (long)avr->flashend) {
        fprintf(stderr, "tvsim: --stuck-bit 0x%lx is beyond the flash\n", stuck_addr);
        return 2;
    }
    if (ext_reset)
        avr->data[0x54] |= 0x02; /* MCUSR.EXTRF: an external reset, as after pressing reset */

    avr_irq_register_notify(avr_iomem_getirq(avr, UCSR0B_ADDR, NULL, AVR_IOMEM_IRQ_ALL), ucsr0b_written, avr);

    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);

    uart_pty_t pty;
    udp_bridge_t bridge;
    memset(&bridge, 0, sizeof bridge);
    if (udp_port >= 0) {
        bridge.sock = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in addr = {0};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)udp_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bridge.sock < 0 || bind(bridge.sock, (struct sockaddr *)&addr, sizeof addr) != 0) {
            fprintf(stderr, "tvsim: cannot bind UDP port %d: %s\n", udp_port, strerror(errno));
            return 2;
        }
        socklen_t al = sizeof addr;
        getsockname(bridge.sock, (struct sockaddr *)&addr, &al);
        bridge.uart_input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), bridge_out, &bridge);
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), bridge_xon, &bridge);
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), bridge_xoff, &bridge);
        bridge.xon = 1;
        printf("UART0 udp: 127.0.0.1:%d\n", ntohs(addr.sin_port));
    } else {
        uart_pty_init(avr, &pty);
        uart_pty_connect(&pty, '0');
        printf("UART0 pty: %s\n", pty.pty.slavename);
    }
    printf("ready\n");
    fflush(stdout);

    const double t0 = now_s();
    const avr_cycle_count_t c0 = avr->cycle;
    int state = cpu_Running;
    while (!g_stop) {
        for (int i = 0; i < 2000 && state != cpu_Done && state != cpu_Crashed; ++i) {
            state = avr_run(avr);
            /* After every instruction, so the next one already reads the broken cell. */
            if (stuck_addr >= 0)
                avr->flash[stuck_addr] &= (uint8_t)~stuck_mask;
        }
        if (state == cpu_Done || state == cpu_Crashed) {
            fprintf(stderr, "tvsim: the chip stopped (state %d) at pc 0x%x\n", state, avr->pc);
            break;
        }
        if (udp_port >= 0)
            bridge_pump(&bridge);
        /* Real time: sleep while the chip is ahead of the wall clock. */
        const double ahead = (double)(avr->cycle - c0) / avr->frequency - (now_s() - t0);
        if (ahead > 0.0005) {
            struct timespec ts = {0, (long)(ahead * 1e9)};
            nanosleep(&ts, NULL);
        }
    }

    if (flash_out) {
        FILE *f = fopen(flash_out, "wb");
        if (!f || fwrite(avr->flash, 1, avr->flashend + 1, f) != avr->flashend + 1) {
            fprintf(stderr, "tvsim: cannot write %s\n", flash_out);
            return 1;
        }
        fclose(f);
    }
    fflush(stdout);
    /* uart_pty_stop() can block joining its thread; the process ends it anyway. */
    _exit(state == cpu_Crashed ? 3 : 0);
}
