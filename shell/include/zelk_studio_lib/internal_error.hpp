#pragma once

#include <zelk/internal_error.hpp>

namespace zelk_studio_lib {

// The shell's broken invariants use the one internal-error type of the project.
using InternalError = zelk::InternalError;

}  // namespace zelk_studio_lib
