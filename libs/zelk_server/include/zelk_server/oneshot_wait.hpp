#pragma once

// Waiting on a one-shot receiver from Asio: `co_await async_receive(rx,
// asio::use_awaitable)` gives the value or RecvError::Closed. Kept apart from
// oneshot.hpp because it pulls in Asio.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "zelk_server/oneshot.hpp"

namespace zelk_server::oneshot {

// Completes with the result on the handler's executor, never inside this
// call. The wait counts as outstanding work, so io_context::run() does not
// return under it. It cannot be cancelled: it completes when the sender
// sends or is dropped, which no one may skip (the reply of a bus write must
// be read or dropped, not lost while the write is still running).
template <class T, class CompletionToken>
auto async_receive(Receiver<T>& receiver, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(RecvResult<T>)>(
        [&receiver](auto handler) {
            auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
            receiver.on_ready([handler = std::move(handler), work = std::move(work)](RecvResult<T> result) mutable {
                boost::asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        token);
}

}  // namespace zelk_server::oneshot
