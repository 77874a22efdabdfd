/*
 * Prints a differing input, escaped to plain ASCII, with its configuration to stderr, then aborts.
 */
#include "tests/fuzz/Mismatch.h"

#include <cstdio>
#include <cstdlib>

std::string Printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // Escaping the backslash too keeps the text unambiguous: a typed \x41 prints as \x5Cx41,
        // not like an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

void ReportMismatch(const char *target, const std::string &text, const Configuration &configuration,
                    const std::string &what) {
    std::fprintf(stderr, "\n%s: the parser differs from the grammar\n  text: \"%s\"\n  configuration: %s\n  %s\n",
                 target, Printable(text).c_str(), configuration().c_str(), what.c_str());
    // The report is already out, as stderr is unbuffered; abort need not flush streams.
    std::abort();
}
