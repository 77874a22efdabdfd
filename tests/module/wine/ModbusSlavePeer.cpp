// A Modbus RTU slave on libmodbus, the peer at the far end of the pseudo-
// terminal that the Wine run maps to COM1. It serves station 1 with a fixed
// register image and logs every request it takes and what writes changed:
//   request station=1 function=3 address=0
//   holding[4]=4321
//   coil[6]=1
// Usage: ModbusSlavePeer <device> <log file>
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PeerStart.h"

namespace {

constexpr int kStation = 1;
constexpr int kElements = 64;

int Address(const uint8_t *request, int headerLength) {
    return request[headerLength + 1] << 8 | request[headerLength + 2];
}

void LoadImage(modbus_mapping_t *map) {
    map->tab_registers[0] = 0x1234;
    map->tab_registers[1] = 0xFFFE; // -2 as a signed register
    // 12.5f as two registers, the high half first.
    map->tab_registers[9] = 0x4148;
    map->tab_registers[10] = 0x0000;
    map->tab_input_registers[0] = 777;
    map->tab_bits[2] = 1;
    map->tab_input_bits[3] = 1;
}

} // namespace

int main(int argc, char **argv) {
    std::FILE *log = PeerStart::Start(argc, argv);
    if (log == nullptr)
        return 2;

    modbus_t *ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    modbus_mapping_t *map = modbus_mapping_new(kElements, kElements, kElements, kElements);
    if (ctx == nullptr || map == nullptr) {
        std::fprintf(stderr, "cannot set up the slave\n");
        return 2;
    }
    LoadImage(map);
    modbus_set_slave(ctx, kStation);
    if (modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "connect %s: %s\n", argv[1], modbus_strerror(errno));
        return 2;
    }
    std::fprintf(log, "ready\n");
    std::fflush(log);

    const int header = modbus_get_header_length(ctx);
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!PeerStart::stopRequested) {
        const int length = modbus_receive(ctx, request);
        if (length == 0)
            continue; // a request for another station
        if (length < 0) {
            if (errno == EINTR || PeerStart::stopRequested)
                break;
            std::fprintf(log, "bad frame: %s\n", modbus_strerror(errno));
            std::fflush(log);
            modbus_flush(ctx);
            continue;
        }
        const int function = request[header];
        const int address = Address(request, header);
        std::fprintf(log, "request station=%d function=%d address=%d\n", request[header - 1], function, address);
        modbus_reply(ctx, request, length, map);
        if ((function == 6 || function == 16) && address < kElements) {
            const int count = function == 16 ? (request[header + 3] << 8 | request[header + 4]) : 1;
            for (int i = address; i < address + count && i < kElements; ++i)
                std::fprintf(log, "holding[%d]=%u\n", i, map->tab_registers[i]);
        } else if (function == 5 && address < kElements) {
            std::fprintf(log, "coil[%d]=%u\n", address, map->tab_bits[address]);
        }
        std::fflush(log);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    modbus_mapping_free(map);
    std::fclose(log);
    return 0;
}
