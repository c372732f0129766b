#include "io_runtime.hpp"

#include <exception>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "zelk_studio_lib/log.hpp"

namespace zelk_studio_lib::detail {

boost::asio::io_context& io_runtime() {
    static boost::asio::io_context* const context = [] {
        auto* io = new boost::asio::io_context{1};
        std::thread([io] {
            auto work = boost::asio::make_work_guard(*io);
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (const std::exception& error) {
                    // An internal error ends the task it arose in, not the runtime.
                    log::report_internal_error(error.what());
                }
            }
        }).detach();
        return io;
    }();
    return *context;
}

}  // namespace zelk_studio_lib::detail
