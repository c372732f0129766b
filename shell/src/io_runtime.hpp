#pragma once

// The asynchronous runtime of the shell's socket servers: one io_context run
// by one thread for the whole process. It is never destroyed, so completions
// that arrive while the process ends find it still there.

#include <boost/asio/io_context.hpp>

namespace zelk_studio_lib::detail {

boost::asio::io_context& io_runtime();

}  // namespace zelk_studio_lib::detail
