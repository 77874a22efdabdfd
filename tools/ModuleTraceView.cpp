#include "tools/ModuleTraceView.h"

#include <cstdio>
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
        for (std::string hex; fields >> hex;) {
            if (hex.size() != 2 || hex[0] == '"')
                break; // the text form follows the bytes
            bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        }
    }
    return bytes;
}
