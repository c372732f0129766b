#pragma once

// What a second start that gave up says: its message with the seconds it
// says it waited taken out, and those seconds.

#include <regex>
#include <string>

namespace zelk_studio_test {

struct GaveUp {
    std::string text;      // the figure written as "N"
    double seconds = -1;   // -1: the message names no time
};

inline GaveUp gave_up(const std::string& message) {
    static const std::regex figure(R"re( ([0-9]+\.[0-9]) s\b)re");
    std::smatch match;
    if (!std::regex_search(message, match, figure)) {
        return {message, -1};
    }
    return {match.prefix().str() + " N s" + match.suffix().str(), std::stod(match[1].str())};
}

}  // namespace zelk_studio_test
