#include "tools/ModuleTraceView.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/HostPlatform.h"

ModuleTraceView &ModuleTraceView::Tool() {
    static ModuleTraceView view;
    return view;
}

ModuleTraceView::~ModuleTraceView() {
    if (path.empty())
        return;
    std::remove(path.c_str());
    std::remove((path + ".1").c_str());
}

bool ModuleTraceView::Start() {
    if (path.empty())
        path = TemporaryFilePath();
    return !path.empty();
}

std::vector<std::string> ModuleTraceView::OptionLines() const {
    if (path.empty())
        return {};
    // Never turned over while the tool runs: it reads the file as it grows.
    return {"TraceFile=" + path, "TraceMaxBytes=2147483647"};
}

std::string ModuleTraceView::TakeNew() {
    if (path.empty())
        return std::string();
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::string();
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty())
        return text;
    // The module writes only during a driver call, and the tool reads once
    // it returned: emptying the file loses nothing and keeps it small
    // however long the tool polls (the module appends at the end).
    std::ofstream(path, std::ios::binary | std::ios::trunc);
    const size_t whole = text.rfind('\n');
    return whole == std::string::npos ? std::string() : text.substr(0, whole + 1);
}

void ModuleTraceView::Show(std::ostream *out) {
    const std::string text = TakeNew();
    if (out != nullptr && !text.empty())
        *out << text << std::flush;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes a trace line's fields carry, up to the text form that may follow
// them (or anything else that is no byte).
void AppendTracedBytes(std::istringstream &fields, std::vector<uint8_t> &bytes) {
    for (std::string hex; fields >> hex;) {
        if (hex.size() != 2 || HexDigit(hex[0]) < 0 || HexDigit(hex[1]) < 0)
            break;
        bytes.push_back(static_cast<uint8_t>(HexDigit(hex[0]) * 16 + HexDigit(hex[1])));
    }
}

} // namespace

std::vector<uint8_t> TracedBytes(const std::string &lines, const std::string &kind, bool afterLastRequest) {
    std::vector<uint8_t> bytes;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string stamp, port, what;
        fields >> stamp >> port >> what;
        if (afterLastRequest && what == "TX")
            bytes.clear();
        if (what != kind)
            continue;
        AppendTracedBytes(fields, bytes);
    }
    return bytes;
}

std::vector<ExchangeRecord> TracedExchanges(const std::string &lines) {
    std::vector<ExchangeRecord> exchanges;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string stamp, port, what;
        fields >> stamp >> port >> what;
        const double ms = std::strtod(stamp.c_str(), nullptr) / 1000.0;
        if (what == "TX") {
            exchanges.emplace_back();
            exchanges.back().sentMs = ms;
            AppendTracedBytes(fields, exchanges.back().request);
        } else if (what == "RX" && !exchanges.empty()) {
            ExchangeRecord &exchange = exchanges.back();
            const size_t before = exchange.reply.size();
            AppendTracedBytes(fields, exchange.reply);
            if (exchange.reply.size() == before)
                continue;
            if (before == 0)
                exchange.replyStartMs = ms;
            exchange.replyEndMs = ms;
        }
    }
    return exchanges;
}
