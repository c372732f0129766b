#include "zelk/serial.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zelk/log.hpp"

namespace zelk::serial {
namespace {

// Threads for blocking serial work: each exchange holds one for up to a few
// seconds, so several buses must not queue behind one another.
constexpr std::size_t blocking_threads = 16;

constexpr auto per_byte_base = std::chrono::milliseconds{19};
constexpr std::uint32_t bit_times_per_byte_ms = 11000;

std::shared_ptr<spdlog::logger> logger() {
    static const auto instance = log::target("zelk::serial");
    return instance;
}

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool{blocking_threads};
    return pool;
}

// The completions of blocking work that coroutines of one execution context
// wait for. The context may go away while the work runs (a server stopped
// during an exchange): the work then must neither post its result into it
// nor destroy the waiting coroutine, whose frames belong to it. So the
// context's service holds the completions: the work hands its result over
// only while the context lives, and a context that shuts down destroys the
// completions still waiting itself, on its own thread, like any pending
// handler.
class BlockingWaits : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    struct Waiting {
        virtual ~Waiting() = default;
    };
    template <typename Result>
    struct WaitingFor : Waiting {
        std::move_only_function<void(std::exception_ptr, std::optional<Result>)> complete;
    };

    // Outlives the service: the work holds it until it has handed over.
    struct Shared {
        std::mutex mutex;
        bool closed = false;
        std::uint64_t last = 0;
        std::map<std::uint64_t, std::unique_ptr<Waiting>> waiting;

        template <typename Result>
        void finish(std::uint64_t id, std::exception_ptr error, std::optional<Result> result) {
            std::unique_ptr<Waiting> done;
            std::lock_guard lock(mutex);
            const auto found = waiting.find(id);
            if (closed || found == waiting.end()) {
                return;  // the context is gone; its shutdown destroyed the completion
            }
            done = std::move(found->second);
            waiting.erase(found);
            // Posted while the lock keeps the context's shutdown out.
            static_cast<WaitingFor<Result>&>(*done).complete(std::move(error), std::move(result));
        }
    };

    explicit BlockingWaits(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), shared_(std::make_shared<Shared>()) {}

    const std::shared_ptr<Shared>& shared() const { return shared_; }

    template <typename Result, typename Handler>
    std::uint64_t wait(Handler handler) {
        auto waiting = std::make_unique<WaitingFor<Result>>();
        waiting->complete = [handler = std::move(handler)](std::exception_ptr error,
                                                           std::optional<Result> result) mutable {
            const auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [handler = std::move(handler), error = std::move(error),
                                         result = std::move(result)]() mutable {
                std::move(handler)(std::move(error), std::move(result));
            });
        };
        std::lock_guard lock(shared_->mutex);
        const auto id = ++shared_->last;
        shared_->waiting.emplace(id, std::move(waiting));
        return id;
    }

private:
    void shutdown() override {
        std::map<std::uint64_t, std::unique_ptr<Waiting>> abandoned;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closed = true;
            abandoned.swap(shared_->waiting);
        }
        // Destroyed here, outside the lock: a coroutine's frames may start
        // or end other waits as they go.
    }

    std::shared_ptr<Shared> shared_;
};

// Runs `work` on the blocking pool; the awaiting coroutine resumes on its own executor.
template <typename Work>
auto run_blocking(Work work) -> boost::asio::awaitable<decltype(work())> {
    using Result = decltype(work());
    namespace asio = boost::asio;
    const auto executor = co_await asio::this_coro::executor;
    auto& waits = asio::use_service<BlockingWaits>(asio::query(executor, asio::execution::context));
    // Wrapped in optional so that the completion needs no default-constructible result.
    auto result = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                void(std::exception_ptr, std::optional<Result>)>(
        [&waits, work = std::move(work)](auto handler) mutable {
            const auto id = waits.template wait<Result>(std::move(handler));
            asio::post(blocking_pool(), [shared = waits.shared(), id, work = std::move(work)]() mutable {
                std::optional<Result> result;
                std::exception_ptr error;
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                shared->template finish<Result>(id, std::move(error), std::move(result));
            });
        },
        asio::use_awaitable);
    co_return std::move(*result);
}

bool is_end_byte(std::uint8_t byte) { return (byte & 0xF8) == 0xB8; }

// "[192, 1, 5, 188, 61]"
std::string byte_list(std::span<const std::uint8_t> bytes) { return fmt::format("[{}]", fmt::join(bytes, ", ")); }

std::error_code last_error() { return {errno, std::generic_category()}; }

std::optional<speed_t> speed_of(std::uint32_t baud_rate) {
    switch (baud_rate) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
    }
}

// A name with a NUL or any control character is never handed to open().
bool is_plain_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Waits until `fd` is ready for `events`, at most `timeout`. Returns false
// on timeout; errno is set when it fails otherwise.
std::expected<bool, std::error_code> wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) {
            return true;  // readable, writable or hung up: the following call tells which
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            return std::unexpected(last_error());
        }
    }
}

enum class ByteRead { Byte, TimedOut };

std::expected<ByteRead, std::error_code> read_byte(const OpenPort& port, std::uint8_t& byte) {
    for (;;) {
        auto ready = wait_ready(port.native_handle(), POLLIN, port.timeout());
        if (!ready) {
            return std::unexpected(ready.error());
        }
        if (!*ready) {
            return ByteRead::TimedOut;
        }
        auto n = ::read(port.native_handle(), &byte, 1);
        if (n == 1) {
            return ByteRead::Byte;
        }
        if (n == 0) {
            // End of file on a terminal: the device hung up.
            return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        }
        if (errno != EINTR && errno != EAGAIN) {
            return std::unexpected(last_error());
        }
    }
}

std::expected<void, std::error_code> write_all(const OpenPort& port, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto ready = wait_ready(port.native_handle(), POLLOUT, port.timeout());
        if (!ready) {
            return std::unexpected(ready.error());
        }
        if (!*ready) {
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
        auto n = ::write(port.native_handle(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return std::unexpected(last_error());
        }
    }
    return {};
}

errors::ZelkError clear_failure(std::error_code error) {
    using Category = errors::SerialError::Category;
    const bool gone = error == std::errc::no_such_device || error == std::errc::no_such_device_or_address;
    return errors::from_serial_error({.category = gone ? Category::NoDevice : Category::Io,
                                      .io = error,
                                      .description = "Unable to clear the port's buffers"});
}

// The message after the echo, where silence is no error when no reply is expected.
Reply read_answer(OpenPort& port, bool no_reply) {
    auto reply = read_reply(port);
    if (!reply && reply.error() == errors::ZelkError::Silent && no_reply) {
        logger()->trace("No ZELK reply");
        return Bytes{};
    }
    return reply;
}

// Failures after which the port itself is suspect (an unplugged adapter):
// the transport lets it go, so the next exchange opens it afresh.
bool is_port_failure(const Reply& reply) {
    return !reply && (reply.error() == errors::ZelkError::CentralUnreachable ||
                      reply.error() == errors::ZelkError::NetworkError);
}

// glibc's tcsetattr fails with EINVAL when the driver dropped the parity bit
// although it applied everything else, as a pty always does. Such a device
// carries no parity at all, so the line works; any other difference is a
// refused setting.
bool took_all_but_parity(int fd, const termios& wanted) {
    termios actual{};
    if (errno != EINVAL || ::tcgetattr(fd, &actual) != 0) {
        return false;
    }
    const bool same = (actual.c_cflag | PARENB) == wanted.c_cflag && actual.c_iflag == wanted.c_iflag &&
                      actual.c_oflag == wanted.c_oflag && actual.c_lflag == wanted.c_lflag &&
                      ::cfgetospeed(&actual) == ::cfgetospeed(&wanted);
    if (same) {
        logger()->debug("Serial port without parity: the line runs with none");
    }
    return same;
}

// Messages passed over while looking for a frame's echo: enough for a late
// reply and some noise, few enough that a babbling line ends the exchange.
constexpr int most_messages_before_echo = 4;

enum class EchoSeen {
    None,     // no echo: the first message is the reply (a line without echo)
    Damaged,  // the echo differs from the frame
    Exact,    // the exact echo was read; the reply comes next
};

// Looks for the echo of `frame`, starting with `first`, the first message
// read after sending.
//
// The line echoes every byte we send, so a message that starts like the
// frame is its echo, and only an exact one means the frame went out
// unharmed. A message that ends with the whole frame is the echo behind
// noise that had no end byte (a reply never holds the start byte). On a line
// that has echoed before, a message that is no echo arrived ahead of ours: a
// reply that came too late for an earlier frame, or noise. Taking it for
// this frame's reply would answer with another parameter's value, so it is
// passed over and the echo looked for behind it. If the line falls silent
// first, the frame was not echoed this time and `first` is the reply, as on
// a line without echo; a line that keeps sending other things hides the
// echo, which counts as a damaged one.
std::expected<EchoSeen, errors::ZelkError> find_echo(OpenPort& port, const Bytes& first,
                                                     std::span<const std::uint8_t> frame) {
    if (frame.empty()) {
        return EchoSeen::None;
    }
    const auto echo_in = [&](const Bytes& message) -> std::optional<EchoSeen> {
        if (!message.empty() && message.front() == frame.front()) {
            return std::ranges::equal(message, frame) ? EchoSeen::Exact : EchoSeen::Damaged;
        }
        if (message.size() > frame.size() && std::ranges::equal(std::span{message}.last(frame.size()), frame)) {
            return EchoSeen::Exact;
        }
        return std::nullopt;
    };
    if (auto seen = echo_in(first)) {
        return *seen;
    }
    if (!port.echoes()) {
        return EchoSeen::None;
    }
    const Bytes* passed = &first;
    Bytes next;
    for (int read = 1; read < most_messages_before_echo; ++read) {
        auto message = read_reply(port);
        if (!message) {
            if (message.error() == errors::ZelkError::Silent) {
                return EchoSeen::None;
            }
            return std::unexpected(message.error());
        }
        logger()->trace("Passed over ZELK serial bytes ahead of the echo: {}", byte_list(*passed));
        next = std::move(*message);
        passed = &next;
        if (auto seen = echo_in(next)) {
            return *seen;
        }
    }
    return EchoSeen::Damaged;
}

// A terminal whose device went away reports a hang-up (or an error) at once.
// Asked between exchanges; the lock keeps out the hang-up watch.
bool has_hung_up(LockedPort& port) {
    std::lock_guard lock(port.lock);
    if (port.port.native_handle() < 0) {
        return true;  // closed by the watch
    }
    pollfd entry{port.port.native_handle(), 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Watches every open port of the transports for a hang-up, on a thread of
// its own, and closes a port whose device went away. Held open, a dead
// port keeps its device number taken: a replugged USB adapter would come
// back under another name (ttyUSB1 for ttyUSB0), and the bus's handle would
// no longer reach it. The watch holds the ports weakly and epoll holds no
// reference to their files, so a port still closes when its last holder
// lets go (and leaves the watch by itself then).
class HangupWatch {
public:
    static HangupWatch& instance() {
        static HangupWatch watch;
        return watch;
    }

    void add(const SharedPort& port) {
        if (!thread_.joinable()) {
            return;
        }
        std::lock_guard lock(mutex_);
        std::erase_if(ports_, [](const auto& entry) { return entry.second.expired(); });
        const std::uint64_t id = ++last_id_;
        // Hang-up and error are reported without being asked for.
        epoll_event event{};
        event.events = 0;
        event.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, port->port.native_handle(), &event) != 0) {
            logger()->debug("Serial port not watched for unplugging: {}", std::strerror(errno));
            return;
        }
        ports_.emplace(id, port);
    }

private:
    HangupWatch() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        if (epoll_ < 0 || stop_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &event) != 0) {
            logger()->warn("No watch for unplugged serial adapters: {}", std::strerror(errno));
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~HangupWatch() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : {epoll_, stop_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void run() {
        constexpr int most_events = 16;
        epoll_event events[most_events];
        for (;;) {
            const int ready = ::epoll_wait(epoll_, events, most_events, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                logger()->warn("Watch for unplugged serial adapters ends: {}", std::strerror(errno));
                return;
            }
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t id = events[i].data.u64;
                if (id == 0) {
                    return;
                }
                std::shared_ptr<LockedPort> port;
                {
                    std::lock_guard lock(mutex_);
                    if (auto found = ports_.find(id); found != ports_.end()) {
                        port = found->second.lock();
                        ports_.erase(found);
                    }
                }
                if (!port) {
                    continue;
                }
                std::lock_guard lock(port->lock);  // after the running exchange, if any
                if (port->port.native_handle() >= 0) {
                    logger()->debug("Serial port hung up (adapter unplugged?); closing it");
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, port->port.native_handle(), nullptr);
                    port->port.close();
                }
            }
        }
    }

    int epoll_ = -1;
    int stop_ = -1;
    std::mutex mutex_;
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, std::weak_ptr<LockedPort>> ports_;
    std::thread thread_;
};

}  // namespace

std::chrono::milliseconds port_timeout(std::uint32_t baud_rate) {
    return per_byte_base + std::chrono::milliseconds{baud_rate == 0 ? 0 : bit_times_per_byte_ms / baud_rate};
}

OpenPort& OpenPort::operator=(OpenPort&& other) noexcept {
    if (this != &other) {
        OpenPort old{std::move(*this)};
        fd_ = std::exchange(other.fd_, -1);
        timeout_ = other.timeout_;
        echoes_ = other.echoes_;
    }
    return *this;
}

OpenPort::~OpenPort() { close(); }

void OpenPort::close() {
    if (fd_ >= 0) {
        // Give up exclusive use, or the terminal stays locked to others while
        // another holder keeps it open.
        ::ioctl(fd_, TIOCNXCL);
        ::close(std::exchange(fd_, -1));
    }
}

std::expected<OpenPort, errors::ZelkError> OpenPort::open(std::string_view port_name, std::uint32_t baud_rate) {
    if (!is_plain_name(port_name)) {
        // Not echoed: the name may hold anything, a line break included.
        logger()->debug("Refused a serial port name with control characters");
        return std::unexpected(errors::ZelkError::CentralUnreachable);
    }
    auto refuse = [&](std::string_view step, std::string_view why = std::strerror(errno)) {
        logger()->debug("Unable to open serial port {} ({}): {}", port_name, step, why);
        return std::unexpected(errors::ZelkError::CentralUnreachable);
    };
    auto speed = speed_of(baud_rate);
    if (!speed) {
        return refuse("baud rate", "not supported");
    }
    const std::string path{port_name};
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return refuse("open");
    }
    // From here on the descriptor is owned, so every early return closes it.
    OpenPort port{fd, port_timeout(baud_rate)};

    // Only a terminal is a serial port: a regular file, a pipe or another
    // device gets no setting and no byte.
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || ::isatty(fd) != 1) {
        return refuse("device type", "not a terminal");
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return refuse("exclusive use");
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return refuse("line settings");
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | PARENB | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0) {
        return refuse("line settings");
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0 && !took_all_but_parity(fd, settings)) {
        return refuse("line settings");
    }
    // A port without modem lines (a pty, some adapters) refuses this; the
    // bus works without it.
    int dtr = TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIS, &dtr) != 0) {
        logger()->debug("Unable to assert DTR on {}: {}", port_name, std::strerror(errno));
    }
    return port;
}

Reply read_reply(OpenPort& port) {
    Bytes message;
    bool end_seen = false;
    for (;;) {
        std::uint8_t byte = 0;
        auto read = read_byte(port, byte);
        if (!read) {
            return std::unexpected(errors::from_io_error(read.error()));
        }
        if (*read == ByteRead::TimedOut) {
            // A message cut short is handed on; the reply check rejects it.
            if (message.empty()) {
                return std::unexpected(errors::ZelkError::Silent);
            }
            return message;
        }
        message.push_back(byte);
        if (end_seen) {
            return message;  // this byte was the checksum
        }
        end_seen = is_end_byte(byte);
        if (message.size() > message_limit) {
            return message;
        }
    }
}

Reply exchange(OpenPort& port, std::span<const std::uint8_t> frame, bool no_reply) {
    logger()->trace("Sending ZELK serial msg: {}", byte_list(frame));
    if (port.native_handle() < 0) {
        // Closed by the hang-up watch: the device is gone.
        return std::unexpected(errors::ZelkError::CentralUnreachable);
    }
    if (::tcflush(port.native_handle(), TCIOFLUSH) != 0) {
        return std::unexpected(clear_failure(last_error()));
    }
    if (auto written = write_all(port, frame); !written) {
        return std::unexpected(errors::from_io_error(written.error()));
    }
    auto message = read_answer(port, no_reply);
    if (!message) {
        return message;
    }
    auto echo = find_echo(port, *message, frame);
    if (!echo) {
        return std::unexpected(echo.error());
    }
    if (*echo == EchoSeen::Damaged) {
        return std::unexpected(errors::ZelkError::FailedSending);
    }
    if (*echo == EchoSeen::Exact) {
        port.note_echo();
        message = read_answer(port, no_reply);
        if (!message) {
            return message;
        }
    }
    logger()->trace("Recieved ZELK reply: {}", byte_list(*message));
    return message;
}

namespace {

// Zero: each port waits its baud rate's timeout.
std::atomic<std::int64_t> simulated_line_wait_ms{0};

}  // namespace

void SerialTransport::set_simulated_line_wait(std::optional<std::chrono::milliseconds> wait) {
    simulated_line_wait_ms.store(wait ? std::max<std::int64_t>(wait->count(), 1) : 0);
}

SerialTransport::SerialTransport(std::string port_name, std::uint32_t baud_rate, PortSource ports)
    : port_name_(std::move(port_name)), baud_rate_(baud_rate), ports_(std::move(ports)) {}

std::expected<SharedPort, errors::ZelkError> SerialTransport::port() {
    if (port_ && has_hung_up(*port_)) {
        // The adapter was pulled (the hang-up watch may have closed the port
        // already): open it afresh, which finds a replugged adapter under
        // its name.
        logger()->debug("Serial port {} hung up; opening it afresh", port_name_);
        drop_port();
    }
    if (port_) {
        return port_;
    }
    auto opened = OpenPort::open(port_name_, baud_rate_);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    if (const auto wait = simulated_line_wait_ms.load(); wait > 0) {
        opened->set_timeout(std::chrono::milliseconds{wait});
    }
    port_ = std::make_shared<LockedPort>(std::move(*opened));
    HangupWatch::instance().add(port_);
    return port_;
}

Reply SerialTransport::send_blocking(const SharedPort& port, std::span<const std::uint8_t> frame, bool no_reply) {
    std::lock_guard lock(port->lock);
    return exchange(port->port, frame, no_reply);
}

boost::asio::awaitable<Reply> SerialTransport::send(Bytes frame, bool no_reply) {
    if (frame.empty()) {
        // Nothing to put on the line; the caller reports it like any failed send.
        co_return std::unexpected(errors::ZelkError::FailedSending);
    }
    auto port = this->port();
    if (!port) {
        co_return std::unexpected(port.error());
    }
    auto reply = co_await run_blocking([port = std::move(*port), frame = std::move(frame), no_reply]() mutable {
        auto answer = send_blocking(port, frame, no_reply);
        // Let go before the caller resumes: after a disconnect the port must
        // close when the exchange ends, not when the pool frees the task.
        port.reset();
        return answer;
    });
    if (is_port_failure(reply)) {
        drop_port();
    }
    co_return reply;
}

boost::asio::awaitable<std::expected<CentralUnit, errors::ZelkError>> SerialTransport::central_unit() {
    if (auto port = this->port(); !port) {
        co_return std::unexpected(port.error());
    }
    auto detected = co_await run_blocking([ports = ports_, name = port_name_] { return detect_port(name, ports); });
    if (!detected) {
        co_return std::unexpected(detected.error());
    }
    co_return CentralUnit{std::move(*detected), std::nullopt};
}

}  // namespace zelk::serial
