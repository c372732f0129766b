#include "zelk_server/http/exchange_beast.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelk_server::http {
namespace {

// Bytes a client may send ahead while its request is worked on; past them
// the connection is no longer watched.
constexpr std::size_t sent_ahead_limit = 16 * 1024;

}  // namespace

std::optional<std::string_view> Exchange::header(std::string_view name) const {
    const auto it = impl_.request.find(boost::beast::string_view{name.data(), name.size()});
    if (it == impl_.request.end()) return std::nullopt;
    return std::string_view{it->value().data(), it->value().size()};
}

// Reads the socket itself, not through the stream: the stream's time limit
// is the session's.
boost::asio::awaitable<void> Exchange::client_gone() {
    namespace asio = boost::asio;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    while (impl_.buffer.size() < sent_ahead_limit) {
        auto [ec, n] = co_await impl_.stream.socket().async_read_some(
            impl_.buffer.prepare(sent_ahead_limit - impl_.buffer.size()), use_tuple);
        impl_.buffer.commit(n);
        if (ec) co_return;  // gone, or the watch was cancelled
    }
    asio::steady_timer never{co_await asio::this_coro::executor, asio::steady_timer::time_point::max()};
    co_await never.async_wait(use_tuple);
}

}  // namespace zelk_server::http
