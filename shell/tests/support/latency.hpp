#pragma once

// How long a measured wait may be, against the same wait measured for a
// small payload in the same run.

#include <algorithm>
#include <chrono>

namespace zelk_studio_test {

// A load that slows the machine slows the baseline as much, and work that
// holds a thread costs many times as long; `slack` covers the machine's
// short spikes, which a baseline of a few milliseconds does not show.
inline std::chrono::milliseconds allowed_beside(std::chrono::milliseconds baseline,
                                                std::chrono::milliseconds slack) {
  return std::max(3 * baseline, baseline + slack);
}

}  // namespace zelk_studio_test
