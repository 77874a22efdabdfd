// modbus_io: the Modbus driver reading and writing a few tags of stations 1,
// 2 and the broadcast 0 over the simulated line (IoFuzzLine.h gives the input
// layout of the configuration and of the reply scripts). Each operation is two
// bytes: u8 what (bit 0: write; bits 1-2: station 1, 2, 0, 1; bits 3-7: the
// tag, modulo the table below), u8 the host's pause before it (0, 50 ms,
// 1.5 s, 11 s); a write then takes an i32, the value.
//
// After every call:
// - a read that sent a request and succeeded hands out the value of a frame
//   with a right CRC that answers this call's request (station, function,
//   byte count) and that the device sent in answer to it, looked for in each
//   answer and in the bytes of the line in the order they came in (noise or
//   the end of an earlier answer may run into this call's answer);
// - the first read of an element fails with code 5 and sends nothing (the
//   driver takes it in for its blocks, but has no value of it yet);
// - a read that sent nothing and succeeded hands out a value of the shadow
//   cache: one an earlier read's answer or an acknowledged write put there,
//   not handed out since, not older than the cache age, not forgotten after a
//   failed read of its range or a failed write that may have changed it;
// - a write that succeeded got its acknowledgement from the device (or went
//   to station 0), and its request carries the value the host wrote;
// - a read of station 0 fails with code 5 and sends nothing;
// - codes, bounds and the clean port as IoFuzzLine.h says.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "modbus/CModbusDriver.h"
#include "modbus/ModbusFrame.h"
#include "tests/fuzz/IoFuzzLine.h"
#include "tests/module/TestDrivers.h"

namespace {

enum class Kind { Coils, DiscreteInputs, InputWords, InputPairs, HoldingWords, HoldingPairs };

struct TagRow {
    const char *text;
    int16_t dataType;
    Kind kind;
    uint8_t function; // of its reads
    bool writable;
};

const TagRow kTags[] = {
    {"4x1", DT_SHORT, Kind::HoldingWords, 3, true}, {"4x2", DT_WORD, Kind::HoldingWords, 3, true},
    {"4x1", DT_LONG, Kind::HoldingPairs, 3, true},  {"4x2", DT_FLOAT, Kind::HoldingPairs, 3, true},
    {"4x3", DT_SHORT, Kind::HoldingWords, 3, true}, {"3x1", DT_FLOAT, Kind::InputPairs, 4, false},
    {"3x2", DT_WORD, Kind::InputWords, 4, false},   {"0x1", DT_BIT, Kind::Coils, 1, true},
    {"0x3", DT_BIT, Kind::Coils, 1, true},          {"1x2", DT_BIT, Kind::DiscreteInputs, 2, false},
};
constexpr size_t kTagCount = sizeof kTags / sizeof kTags[0];

bool IsPairKind(Kind kind) {
    return kind == Kind::InputPairs || kind == Kind::HoldingPairs;
}
bool IsBitKind(Kind kind) {
    return kind == Kind::Coils || kind == Kind::DiscreteInputs;
}

uint16_t Word(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

Bytes Crc(Bytes frame) {
    const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

bool CrcRight(const Bytes &b, size_t at, size_t length) {
    if (length < 3 || at + length > b.size())
        return false;
    const uint16_t crc = Crc16(b.data() + at, static_cast<uint32_t>(length - 2));
    return b[at + length - 2] == (crc & 0xFF) && b[at + length - 1] == (crc >> 8);
}

// A read request as it went out: station, function, first wire address, count.
struct ReadRequest {
    uint8_t station = 0, function = 0;
    uint32_t start = 0, count = 0;
};

bool AsReadRequest(const Bytes &request, ReadRequest *read) {
    if (request.size() != 8 || !CrcRight(request, 0, 8) || request[1] < 1 || request[1] > 4)
        return false;
    *read = {request[0], request[1], Word(request, 2), Word(request, 4)};
    return true;
}

uint32_t ByteCountOf(const ReadRequest &read) {
    return read.function <= 2 ? (read.count + 7) / 8 : 2 * read.count;
}

// The data of every frame in the bytes that answers the read request.
std::vector<Bytes> ReadReplies(const ReadRequest &read, const Bytes &bytes) {
    std::vector<Bytes> replies;
    const uint32_t byteCount = ByteCountOf(read);
    if (byteCount > 250)
        return replies;
    const size_t length = 3 + byteCount + 2;
    for (size_t at = 0; at + length <= bytes.size(); ++at) {
        if (bytes[at] == read.station && bytes[at + 1] == read.function && bytes[at + 2] == byteCount &&
            CrcRight(bytes, at, length))
            replies.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 3 + byteCount));
    }
    return replies;
}

// The acknowledgement a write request gets: the echo (5, 6) or its first six bytes (16).
Bytes Acknowledgement(const Bytes &request) {
    if (request.size() < 8)
        return {};
    if (request[1] == 16)
        return Crc(Bytes(request.begin(), request.begin() + 6));
    return request;
}

bool Contains(const Bytes &bytes, const Bytes &part) {
    return !part.empty() && std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

bool HoldsException(const Bytes &request, const Bytes &bytes) {
    for (size_t at = 0; at + 5 <= bytes.size(); ++at)
        if (bytes[at] == request[0] && bytes[at + 1] == (request[1] | 0x80) && CrcRight(bytes, at, 5))
            return true;
    return false;
}

// The element value a reply's data gives the wire address, as the caches keep
// it (a bit, a register, a pair high word first); false outside the reply.
bool ElementOf(const ReadRequest &read, const Bytes &data, Kind kind, uint32_t address, uint32_t *value) {
    if (address < read.start)
        return false;
    const uint32_t i = address - read.start;
    if (IsBitKind(kind)) {
        if (i >= read.count)
            return false;
        *value = (data[i / 8] >> (i % 8)) & 1u;
        return true;
    }
    if (i >= read.count || (IsPairKind(kind) && i + 1 >= read.count))
        return false;
    *value =
        IsPairKind(kind) ? (static_cast<uint32_t>(Word(data, 2 * i)) << 16) | Word(data, 2 * i + 2) : Word(data, 2 * i);
    return true;
}

// Whether the host's value slot holds the element value.
bool SlotHolds(const TagValue &value, int16_t dataType, uint32_t element) {
    switch (dataType) {
    case DT_BIT:
        return value.BitValue == static_cast<int32_t>(element);
    case DT_SHORT:
        return value.ShortValue == static_cast<int16_t>(element);
    case DT_WORD:
        return value.WordValue == element;
    case DT_LONG:
        return value.LongValue == static_cast<int32_t>(element);
    case DT_FLOAT: {
        uint32_t bits;
        std::memcpy(&bits, &value.FloatValue, sizeof bits);
        return bits == element;
    }
    default:
        return false;
    }
}

std::string SlotText(const TagValue &value, int16_t dataType) {
    switch (dataType) {
    case DT_BIT:
        return std::to_string(value.BitValue);
    case DT_SHORT:
        return std::to_string(value.ShortValue);
    case DT_WORD:
        return std::to_string(value.WordValue);
    case DT_LONG:
        return std::to_string(value.LongValue);
    default: {
        uint32_t bits;
        std::memcpy(&bits, &value.FloatValue, sizeof bits);
        char text[32];
        std::snprintf(text, sizeof text, "float bits %08X", bits);
        return text;
    }
    }
}

// The devices on the line: stations 1 and 2 answer from registers whose values
// change with every answer, so that an answer taken for another shows.
class ModbusLine : public LineProtocol {
public:
    Bytes ProperAnswer(const Bytes &request, FuzzInput &) override {
        if (request.size() < 8 || request[0] == 0 || !CrcRight(request, 0, request.size()))
            return {};
        ++answers;
        ReadRequest read;
        if (AsReadRequest(request, &read)) {
            const uint32_t byteCount = ByteCountOf(read);
            if (byteCount == 0 || byteCount > 250)
                return Refusal(request, 3);
            Bytes reply{read.station, read.function, static_cast<uint8_t>(byteCount)};
            for (uint32_t i = 0; i < byteCount; ++i)
                reply.push_back(static_cast<uint8_t>((answers * 151u + (read.start * 2 + i) * 37u) ^ (answers >> 3)));
            return Crc(reply);
        }
        if (request[1] == 5 || request[1] == 6 || request[1] == 16)
            return Acknowledgement(request);
        return Refusal(request, 1);
    }

    Bytes Refusal(const Bytes &request, uint8_t choice) override {
        if (request.size() < 2)
            return {};
        return Crc({request[0], static_cast<uint8_t>(request[1] | 0x80), static_cast<uint8_t>(choice % 12)});
    }

    Bytes Repaired(const Bytes &answer) override {
        if (answer.size() < 3)
            return answer;
        return Crc(Bytes(answer.begin(), answer.end() - 2));
    }

    bool HoldsAnswer(const Bytes &request, const Bytes &bytes) override {
        if (request.size() < 8)
            return false;
        ReadRequest read;
        if (AsReadRequest(request, &read) && !ReadReplies(read, bytes).empty())
            return true;
        return Contains(bytes, Acknowledgement(request)) || HoldsException(request, bytes);
    }

    uint32_t LongestReply() const override { return CModbusDriver::kLongestReply; }
    const char *Name() const override { return "modbus_io"; }

private:
    uint32_t answers = 0;
};

// What the driver's caches may hand out without asking the device.
class ShadowCache {
public:
    struct Entry {
        std::vector<uint32_t> values; // any of these (answers the driver may have taken)
        uint64_t time = 0;            // no earlier than the driver's own arrival time
        bool servable = false;
    };
    using Key = std::tuple<uint8_t, Kind, uint32_t>;

    Entry *Find(uint8_t station, Kind kind, uint32_t address) {
        auto it = entries.find({station, kind, address});
        return it == entries.end() ? nullptr : &it->second;
    }
    void Put(uint8_t station, Kind kind, uint32_t address, std::vector<uint32_t> values, uint64_t time, bool servable) {
        entries[{station, kind, address}] = {std::move(values), time, servable};
    }
    void Forget(uint8_t station, Kind kind, uint32_t address) {
        if (Entry *entry = Find(station, kind, address))
            entry->servable = false;
    }
    // A pair entry with one of its halves replaced, as a 16-bit write changes it.
    void ReplaceHalf(uint8_t station, uint32_t address, bool high, uint32_t word) {
        if (Entry *entry = Find(station, Kind::HoldingPairs, address))
            for (uint32_t &value : entry->values)
                value = high ? (word << 16) | (value & 0xFFFF) : (value & 0xFFFF0000u) | word;
    }

private:
    std::map<Key, Entry> entries;
};

class ModbusIoRun {
public:
    explicit ModbusIoRun(FuzzInput &input) : input(input), line(input, protocol) {}

    void Run() {
        if (!line.Open(std::make_unique<StandaloneModbusDriver>()))
            return;
        for (size_t i = 0; i < kTagCount; ++i) {
            tags[i].DataType = kTags[i].dataType;
            if (line.Driver().ParseTagAddress(kTags[i].text, &tags[i]) != 1)
                line.Violation(std::string("the tag ") + kTags[i].text + " is refused");
        }
        static const uint8_t stations[] = {1, 2, 0, 1};
        static const uint64_t pauses[] = {0, 50, 1500, 11000};
        for (int call = 0; call < 24 && input.Remaining() > 0; ++call) {
            const uint8_t what = input.U8();
            const uint8_t pause = input.U8();
            line.Sim().Advance(pauses[pause % 4]);
            const uint8_t station = stations[(what >> 1) & 3];
            const size_t tag = (what >> 3) % kTagCount;
            if (what & 1)
                Write(call, station, tag, input.I32());
            else
                Read(call, station, tag);
        }
        line.CloseAndCheck();
    }

private:
    std::string Describe(const char *verb, int call, uint8_t station, size_t tag) const {
        return std::string(verb) + " " + std::to_string(call) + " of " + kTags[tag].text + " (type " +
               std::to_string(kTags[tag].dataType) + ") at station " + std::to_string(station);
    }

    void Read(int call, uint8_t station, size_t tagIndex) {
        const TagRow &row = kTags[tagIndex];
        const std::string what = Describe("read", call, station, tagIndex);
        TagAddress tag = tags[tagIndex];
        TagValue value{};
        int32_t address = station;
        const size_t before = line.Requests().size();
        const uint64_t start = line.Sim().Now();
        const int32_t result = line.Driver().ReadTag(&address, &tag, &value);
        const int32_t code = line.Driver().Error().GetCode(0);
        const size_t sent = line.Requests().size() - before;
        line.Note(what + ": result " + std::to_string(result) + ", code " + std::to_string(code) + ", value " +
                  SlotText(value, row.dataType) + ", " + std::to_string(sent) + " request(s), " +
                  std::to_string(line.Sim().Now() - start) + " ms");
        line.CheckCall(what, result, code, 5, start, 2); // a block refused, then the element alone
        if (station == 0) {
            if (result == 1 || sent != 0)
                line.Violation(what + ": a read of the broadcast station must fail at once and send nothing");
            return;
        }
        const uint32_t address0 = static_cast<uint32_t>(std::atoi(row.text + 2)) - 1;
        if (tracked.insert({station, row.kind, address0}).second) {
            // The first read of an element only takes it in: nothing from the
            // device to give, so it fails, and nothing is sent.
            if (result != 0 || code != 5 || sent != 0)
                line.Violation(what + ": the first read of a tag must fail with code 5 without a request");
            return;
        }
        if (result != 1) {
            for (size_t r = before; r < line.Requests().size(); ++r) {
                ReadRequest read;
                if (AsReadRequest(line.Requests()[r].bytes, &read))
                    for (uint32_t i = 0; i < read.count; ++i) {
                        shadow.Forget(station, row.kind, read.start + i);
                        if (IsPairKind(row.kind) && read.start + i > 0)
                            shadow.Forget(station, row.kind, read.start + i - 1);
                    }
            }
            return;
        }
        if (sent == 0) {
            ShadowCache::Entry *entry = shadow.Find(station, row.kind, address0);
            if (!entry || !entry->servable)
                line.Violation(what + " was answered from the cache, which holds no value of it the host may have");
            if (start - entry->time > static_cast<uint64_t>(line.Options().cacheMaxAgeMs))
                line.Violation(what + " was answered from the cache with a value " +
                               std::to_string(start - entry->time) + " ms old, past the cache age");
            bool held = false;
            for (uint32_t element : entry->values)
                held = held || SlotHolds(value, row.dataType, element);
            if (!held)
                line.Violation(what + " was answered from the cache with a value no answer or write put there");
            entry->servable = false;
            return;
        }
        // The frames this call may have taken its value from: in what the
        // device sent to a request, and in the bytes of the line as the driver
        // saw them, where the answers of two requests (or an answer and the
        // noise of another) ran into each other.
        std::map<uint32_t, std::vector<uint32_t>> filled; // address -> values
        bool matched = false;
        const std::vector<Bytes> sources = Sources(before);
        for (size_t r = before; r < line.Requests().size(); ++r) {
            ReadRequest read;
            if (!AsReadRequest(line.Requests()[r].bytes, &read))
                continue;
            if (read.station != station || read.function != row.function)
                continue;
            for (const Bytes &source : sources)
                for (const Bytes &data : ReadReplies(read, source)) {
                    uint32_t element;
                    if (!ElementOf(read, data, row.kind, address0, &element) ||
                        !SlotHolds(value, row.dataType, element))
                        continue;
                    matched = true;
                    for (uint32_t i = 0; i < read.count; ++i)
                        if (ElementOf(read, data, row.kind, read.start + i, &element))
                            filled[read.start + i].push_back(element);
                }
        }
        if (!matched)
            line.Violation(what + " succeeded with " + SlotText(value, row.dataType) +
                           ", a value no frame with a right CRC answering this call's request carried");
        for (auto &[element, values] : filled)
            shadow.Put(station, row.kind, element, std::move(values), line.Sim().Now(), element != address0);
    }

    // The request bytes a write of the value must carry, and the element value it writes.
    static bool Expected(const TagRow &row, const TagValue &value, Bytes *data, uint32_t *element) {
        switch (row.dataType) {
        case DT_BIT:
            *element = value.BitValue == 1 ? 1 : 0;
            *data = {static_cast<uint8_t>(*element ? 0xFF : 0), 0};
            return true;
        case DT_SHORT:
            *element = static_cast<uint16_t>(value.ShortValue);
            break;
        case DT_WORD:
            *element = value.WordValue;
            break;
        case DT_LONG:
            *element = static_cast<uint32_t>(value.LongValue);
            break;
        case DT_FLOAT:
            std::memcpy(element, &value.FloatValue, sizeof *element);
            break;
        default:
            return false;
        }
        if (IsPairKind(row.kind))
            *data = {static_cast<uint8_t>(*element >> 24), static_cast<uint8_t>(*element >> 16),
                     static_cast<uint8_t>(*element >> 8), static_cast<uint8_t>(*element)};
        else
            *data = {static_cast<uint8_t>(*element >> 8), static_cast<uint8_t>(*element)};
        return true;
    }

    static Bytes DataOf(const Bytes &request) {
        if (request.size() == 8 && (request[1] == 5 || request[1] == 6))
            return Bytes(request.begin() + 4, request.begin() + 6);
        if (request.size() >= 9 && request[1] == 16)
            return Bytes(request.begin() + 7, request.end() - 2);
        return {};
    }

    void Write(int call, uint8_t station, size_t tagIndex, int32_t raw) {
        const TagRow &row = kTags[tagIndex];
        const std::string what = Describe("write", call, station, tagIndex);
        TagAddress tag = tags[tagIndex];
        TagValue value{};
        value.BitValue = raw & 1;
        value.ShortValue = static_cast<int16_t>(raw);
        value.WordValue = static_cast<uint16_t>(raw);
        value.LongValue = raw;
        std::memcpy(&value.FloatValue, &raw, sizeof raw);
        int32_t address = station;
        const size_t before = line.Requests().size();
        const uint64_t start = line.Sim().Now();
        const int32_t result = line.Driver().WriteTag(&address, &tag, &value);
        const int32_t code = line.Driver().Error().GetCode(0);
        const size_t sent = line.Requests().size() - before;
        line.Note(what + " of " + std::to_string(raw) + ": result " + std::to_string(result) + ", code " +
                  std::to_string(code) + ", " + std::to_string(sent) + " request(s), " +
                  std::to_string(line.Sim().Now() - start) + " ms");
        if (!row.writable) {
            line.CheckCall(what, result, code, 3, start, 0);
            if (result == 1 || sent != 0)
                line.Violation(what + ": a write to a read-only area must be refused and send nothing");
            return;
        }
        line.CheckCall(what, result, code, 6, start, 3);
        Bytes data;
        uint32_t element = 0;
        Expected(row, value, &data, &element);
        for (size_t r = before; r < line.Requests().size(); ++r)
            if (DataOf(line.Requests()[r].bytes) != data)
                line.Violation(what + ": the request " + Hex(line.Requests()[r].bytes) +
                               " does not carry the value the host wrote (" + Hex(data) + ")");
        if (station == 0) {
            if (sent > 1 || (result == 1 && sent != 1))
                line.Violation(what + ": a broadcast is sent once");
            return;
        }
        if (sent > 3)
            line.Violation(what + ": more than three attempts");
        const uint32_t address0 = static_cast<uint32_t>(std::atoi(row.text + 2)) - 1;
        if (result != 1) {
            if (sent > 0)
                ForgetWritten(station, row.kind, address0);
            return;
        }
        bool acknowledged = false;
        const std::vector<Bytes> sources = Sources(before);
        for (size_t r = before; r < line.Requests().size(); ++r)
            for (const Bytes &source : sources)
                acknowledged = acknowledged || Contains(source, Acknowledgement(line.Requests()[r].bytes));
        if (!acknowledged)
            line.Violation(what + " succeeded, but the device sent no acknowledgement of its request");
        StoreWritten(station, row.kind, address0, element);
        tracked.insert({station, row.kind, address0});
    }

    // Where a call whose requests begin at `firstRequest` may have found its
    // answer: each emission the line could not throw away, and the bytes of
    // all of them in the order they came in.
    std::vector<Bytes> Sources(size_t firstRequest) const {
        std::vector<Bytes> sources;
        for (const Emission *emission : line.AnswersFor(firstRequest))
            sources.push_back(emission->bytes);
        sources.push_back(line.LineBytesFor(firstRequest));
        return sources;
    }

    void ForgetWritten(uint8_t station, Kind kind, uint32_t address) {
        if (kind == Kind::Coils) {
            shadow.Forget(station, kind, address);
            return;
        }
        const uint32_t registers = IsPairKind(kind) ? 2 : 1;
        for (uint32_t i = 0; i < registers; ++i)
            shadow.Forget(station, Kind::HoldingWords, address + i);
        for (uint32_t i = 0; i < registers + 1; ++i)
            if (address + i > 0)
                shadow.Forget(station, Kind::HoldingPairs, address + i - 1);
    }

    void StoreWritten(uint8_t station, Kind kind, uint32_t address, uint32_t element) {
        const uint64_t now = line.Sim().Now();
        if (kind == Kind::Coils) {
            shadow.Put(station, kind, address, {element}, now, true);
            return;
        }
        if (kind == Kind::HoldingWords) {
            shadow.Put(station, kind, address, {element}, now, true);
            shadow.ReplaceHalf(station, address, true, element);
            if (address > 0)
                shadow.ReplaceHalf(station, address - 1, false, element);
            return;
        }
        shadow.Put(station, kind, address, {element}, now, true);
        if (address > 0)
            shadow.ReplaceHalf(station, address - 1, false, element >> 16);
        shadow.ReplaceHalf(station, address + 1, true, element & 0xFFFF);
        // The 16-bit tags on the pair's registers see the write too, but only
        // where the driver tracks them; the shadow keeps whichever it may hand out.
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t word = i == 0 ? element >> 16 : element & 0xFFFF;
            if (ShadowCache::Entry *entry = shadow.Find(station, Kind::HoldingWords, address + i)) {
                entry->values = {word};
                entry->time = now;
                entry->servable = true;
            } else {
                shadow.Put(station, Kind::HoldingWords, address + i, {word}, now, true);
            }
        }
    }

    FuzzInput &input;
    ModbusLine protocol;
    FuzzLine line;
    ShadowCache shadow;
    std::set<ShadowCache::Key> tracked; // the elements the driver has taken in
    TagAddress tags[kTagCount] = {};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input(data, size);
    ModbusIoRun(input).Run();
    return 0;
}
