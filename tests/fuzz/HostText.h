// A NUL-terminated text in a heap block of its own that ends exactly at its
// NUL, so that AddressSanitizer reports a parser that reads one byte past it.
#pragma once

#include <cstring>
#include <memory>
#include <string>

class HostText {
public:
    explicit HostText(const std::string &text) : block(new char[text.size() + 1]) {
        std::memcpy(block.get(), text.c_str(), text.size() + 1);
    }

    const char *c_str() const { return block.get(); }

private:
    std::unique_ptr<char[]> block;
};
