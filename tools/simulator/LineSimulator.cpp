/*
 * Offers each chunk to the Z-ASCII instruments first and to the Modbus stations only when no
 * Z-ASCII request was found. The counters record requests recognised, whether or not a device
 * replies.
 */
#include "tools/simulator/LineSimulator.h"

#include "zascii/ZAsciiInstrument.h"

namespace simulator {

std::vector<uint8_t> LineSimulator::Answer(const std::vector<uint8_t> &chunk) {
    std::vector<uint8_t> answer;
    if (AnswerZAscii(chunk, answer)) {
        return answer;
    }
    if (HasValidCrc(chunk.data(), chunk.size())) {
        ++counters.modbusRequests;
        return modbus.Answer(chunk.data(), chunk.size());
    }
    ++counters.ignored;
    return answer;
}

bool LineSimulator::AnswerZAscii(const std::vector<uint8_t> &chunk, std::vector<uint8_t> &answer) {
    bool found = false;
    ScanZAsciiRequests(reinterpret_cast<const char *>(chunk.data()), chunk.size(),
                       [&](const ZAsciiRequest &request, std::string_view) {
                           found = true;
                           ++counters.zasciiRequests;
                           const std::string reply = zascii.Answer(request);
                           // Several requests in one chunk have their replies joined in the order
                           // found.
                           answer.insert(answer.end(), reply.begin(), reply.end());
                       });
    // True even when the replies are empty, so a silent instrument's request is not counted as
    // ignored.
    return found;
}

} // namespace simulator
