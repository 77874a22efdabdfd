/* veltramor_scan_bench_libmodbus: the peer side of the scan benchmark. A
 * libmodbus RTU master sends a list of read requests pass by pass on a serial
 * line: one request per tag, or the blocks another master sent.
 *
 *   veltramor_scan_bench_libmodbus --port DEVICE [--baud 9600] [--timeout 1000] [--frame-silence] REQUESTFILE
 *
 * With --frame-silence the master keeps the silence between frames before
 * each request, as a master that follows the RTU framing rule must: 3.5
 * character times since the last reply (1.75 ms above 19200 baud). libmodbus
 * itself sends the next request as soon as the reply is in.
 *
 * REQUESTFILE holds "station function start count" a line (functions 1 to 4).
 * It speaks the protocol of veltramor_scan_bench on standard input and output:
 * "ready" once connected, then "pass" runs one timed pass and answers
 * "requests=R ms=T live_ms=T failed=F"; "quit" or the end of input ends.
 * Exit code 0, 1 when the line could not be set up, 2 a bad command line or
 * request file. */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct request {
    int station;
    int function;
    int start;
    int count;
};

static int usage(const char *problem) {
    fprintf(stderr,
            "veltramor_scan_bench_libmodbus: %s\n"
            "usage: veltramor_scan_bench_libmodbus --port DEVICE [--baud 9600] [--timeout 1000] [--frame-silence] "
            "REQUESTFILE\n",
            problem);
    return 2;
}

static int parse_number(const char *text, long low, long high, long *value) {
    char *end = NULL;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}

/* The requests of the file; NULL with a message on standard error. */
static struct request *read_requests(const char *path, size_t *count) {
    FILE *in = fopen(path, "r");
    if (in == NULL) {
        fprintf(stderr, "veltramor_scan_bench_libmodbus: cannot read %s: %s\n", path, strerror(errno));
        return NULL;
    }
    size_t capacity = 64;
    size_t used = 0;
    struct request *requests = malloc(capacity * sizeof *requests);
    struct request next;
    int fields;
    while (requests != NULL &&
           (fields = fscanf(in, "%d %d %d %d", &next.station, &next.function, &next.start, &next.count)) == 4) {
        if (next.station < 0 || next.station > 255 || next.function < 1 || next.function > 4 || next.start < 0 ||
            next.start > 65535 || next.count < 1 || next.count > MODBUS_MAX_READ_BITS ||
            (next.function > 2 && next.count > MODBUS_MAX_READ_REGISTERS)) {
            fields = -2;
            break;
        }
        if (used == capacity) {
            struct request *grown = realloc(requests, 2 * capacity * sizeof *requests);
            if (grown == NULL) {
                free(requests);
                requests = NULL;
                break;
            }
            requests = grown;
            capacity *= 2;
        }
        requests[used++] = next;
    }
    const int complete = requests != NULL && fields == EOF && !ferror(in) && used > 0;
    fclose(in);
    if (!complete) {
        fprintf(stderr, "veltramor_scan_bench_libmodbus: %s is no list of read requests\n", path);
        free(requests);
        return NULL;
    }
    *count = used;
    return requests;
}

static double now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

/* The silence between frames on an 8N1 line: 3.5 characters of 10 bits,
 * 1.75 ms above 19200 baud. */
static double frame_silence_ms(long baud) {
    return baud > 19200 ? 1.75 : 3.5 * 10.0 * 1000.0 / (double)baud;
}

/* Spins until `until_ms` on the monotonic clock, as a master keeping a
 * sub-millisecond silence must. */
static void wait_until(double until_ms) {
    while (now_ms() < until_ms) {
    }
}

/* 1 when the station answered the request with as many elements as asked. */
static int send_request(modbus_t *master, const struct request *request) {
    static uint8_t bits[MODBUS_MAX_READ_BITS];
    static uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    if (modbus_set_slave(master, request->station) != 0)
        return 0;
    int got = -1;
    switch (request->function) {
    case 1:
        got = modbus_read_bits(master, request->start, request->count, bits);
        break;
    case 2:
        got = modbus_read_input_bits(master, request->start, request->count, bits);
        break;
    case 3:
        got = modbus_read_registers(master, request->start, request->count, registers);
        break;
    case 4:
        got = modbus_read_input_registers(master, request->start, request->count, registers);
        break;
    }
    return got == request->count;
}

int main(int argc, char **argv) {
    const char *port = NULL;
    const char *path = NULL;
    long baud = 9600;
    long timeout_ms = 1000;
    int keep_silence = 0;
    for (int i = 1; i < argc; ++i) {
        const int has_value = i + 1 < argc;
        if (strcmp(argv[i], "--port") == 0 && has_value) {
            port = argv[++i];
        } else if (strcmp(argv[i], "--baud") == 0 && has_value) {
            if (!parse_number(argv[++i], 50, 4000000, &baud))
                return usage("bad --baud");
        } else if (strcmp(argv[i], "--timeout") == 0 && has_value) {
            if (!parse_number(argv[++i], 1, 60000, &timeout_ms))
                return usage("--timeout takes 1 to 60000 ms");
        } else if (strcmp(argv[i], "--frame-silence") == 0) {
            keep_silence = 1;
        } else if (path == NULL && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage("unexpected argument");
        }
    }
    if (port == NULL || path == NULL)
        return usage("--port and REQUESTFILE are needed");

    size_t count = 0;
    struct request *requests = read_requests(path, &count);
    if (requests == NULL)
        return 2;

    modbus_t *master = modbus_new_rtu(port, (int)baud, 'N', 8, 1);
    if (master == NULL || modbus_connect(master) != 0) {
        fprintf(stderr, "veltramor_scan_bench_libmodbus: cannot open %s: %s\n", port, modbus_strerror(errno));
        if (master != NULL)
            modbus_free(master);
        free(requests);
        return 1;
    }
    modbus_set_response_timeout(master, (uint32_t)(timeout_ms / 1000), (uint32_t)(timeout_ms % 1000) * 1000u);

    const double silence_ms = frame_silence_ms(baud);
    double last_reply_ms = 0.0;
    printf("ready\n");
    fflush(stdout);
    char command[256];
    while (fgets(command, sizeof command, stdin) != NULL) {
        command[strcspn(command, "\r\n")] = '\0';
        if (strcmp(command, "quit") == 0)
            break;
        if (strcmp(command, "pass") != 0) {
            printf("error=unknown-command\n");
            fflush(stdout);
            continue;
        }
        int failed = 0;
        const double start = now_ms();
        for (size_t i = 0; i < count; ++i) {
            if (keep_silence)
                wait_until(last_reply_ms + silence_ms);
            failed += !send_request(master, &requests[i]);
            last_reply_ms = now_ms();
        }
        const double ms = now_ms() - start;
        printf("requests=%zu ms=%.3f live_ms=%.3f failed=%d\n", count, ms, ms, failed);
        fflush(stdout);
    }
    modbus_close(master);
    modbus_free(master);
    free(requests);
    return 0;
}
