#pragma once

#include <stdexcept>
#include <string>

namespace zelk {

// Thrown only for a broken invariant of the program itself (a caller that
// handed over an odd byte count, a reply channel that closed without value).
// Input from users, files, ports and peers never raises it: those failures are
// values. Caught and logged at each coroutine and request boundary.
class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string& message) : std::logic_error(message) {}
    explicit InternalError(const char* message) : std::logic_error(message) {}
};

}  // namespace zelk
