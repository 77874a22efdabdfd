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
    const char *bytes = reinterpret_cast<const char *>(chunk.data());
    size_t pos = 0;
    bool found = false;
    while (pos < chunk.size()) {
        ZAsciiRequest request;
        size_t consumed = 0;
        const ZAsciiParse parse = ParseZAsciiRequest(bytes + pos, chunk.size() - pos, &request, &consumed);
        if (parse == ZAsciiParse::Incomplete)
            break;
        if (parse == ZAsciiParse::Invalid) {
            ++pos;
            continue;
        }
        found = true;
        ++counters.zasciiRequests;
        const std::string reply = zascii.Answer(request);
        answer.insert(answer.end(), reply.begin(), reply.end());
        pos += consumed;
    }
    return found;
}

} // namespace simulator
