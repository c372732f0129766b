#pragma once

// The rules that every local socket of zelk-studio (the command server and
// the single-instance socket) applies to its clients, so that no local client
// can stall or exhaust the process.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk_studio_lib::connection_policy {

// Connections beyond this many are told why and closed, so that no local
// client can use up the process's descriptors.
inline constexpr std::size_t max_connections = 64;
// A client says who it is (the greeting, or a second start's request) within
// this time of connecting.
inline constexpr auto greeting_deadline = std::chrono::seconds{5};
// A line that has begun must end within this time. A client that has sent
// whole lines and then nothing stays connected for as long as it likes: the
// companion app keeps its connection for the whole run.
inline constexpr auto unfinished_line_deadline = std::chrono::seconds{10};
// A reply that the client has not taken within this time closes that
// connection, and only that one.
inline constexpr auto write_deadline = std::chrono::seconds{10};
// After a failed accept (out of descriptors, say) the listener waits this
// long and accepts again.
inline constexpr auto accept_retry_pause = std::chrono::milliseconds{500};
// The longest line a client may send, without its line end.
inline constexpr std::size_t max_line_length = 64 * 1024;

struct Limits {
    std::size_t max_connections = connection_policy::max_connections;
    std::chrono::milliseconds greeting_deadline = connection_policy::greeting_deadline;
    std::chrono::milliseconds unfinished_line_deadline = connection_policy::unfinished_line_deadline;
    std::chrono::milliseconds write_deadline = connection_policy::write_deadline;
    std::chrono::milliseconds accept_retry_pause = connection_policy::accept_retry_pause;
    std::size_t max_line_length = connection_policy::max_line_length;
};

// What a connection refused at the cap is told before it is closed.
std::string too_many_connections_message(std::size_t max_connections);
// Whether a message is that refusal.
bool is_refusal(std::string_view message);

}  // namespace zelk_studio_lib::connection_policy
