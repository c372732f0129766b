#pragma once

// The asynchronous runtime of the shell's socket servers: one io_context run
// by one thread for the whole process. As the process ends the runtime ends
// what is still open on it and waits (boundedly) for its thread, before the
// state its handlers use (the log's registry, say) is destroyed; the
// io_context itself is never destroyed, so completions that arrive later
// find it still there and are never run.

#include <functional>

#include <boost/asio/io_context.hpp>

namespace zelk_studio_lib::detail {

boost::asio::io_context& io_runtime();

// On the runtime's thread: `end` runs there when the process ends, before
// the runtime waits for its last handlers, to end what would keep them
// waiting (open connections, say).
void at_io_shutdown(std::function<void()> end);

}  // namespace zelk_studio_lib::detail
