// A command line typed as one string, split into its words as a shell would
// split one without quotes.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}
