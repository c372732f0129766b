#pragma once

#include <stdexcept>
#include <string>

namespace zelk_studio_lib {

// A broken invariant of the shell. Thrown only where an operation cannot go
// on; caught at each task boundary, logged, and reported to the caller.
class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zelk_studio_lib
