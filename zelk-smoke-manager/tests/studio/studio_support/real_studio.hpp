#pragma once

// The tree's own zelk-studio, started by these tests as the app starts it.

#include <chrono>

namespace smoke_manager::real_studio {

// The app gives zelk-studio 5 s for its start line; the sanitized build on a
// busy two-core machine, preparing its first page, can take several times that.
inline constexpr std::chrono::milliseconds start_line_limit = std::chrono::seconds{60};

}  // namespace smoke_manager::real_studio
