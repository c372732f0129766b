#include "zelk_studio_lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "io_runtime.hpp"
#include "local_socket.hpp"
#include "outcome_completion.hpp"
#include "utf8.hpp"
#include "zelk/internal_error.hpp"
#include "zelk/log.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::single_instance {

namespace asio = boost::asio;
using connection_policy::Limits;
using nlohmann::ordered_json;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t line_reader_buffer = 8192;
constexpr std::string_view lock_suffix = ".lock";
// Under the user's cache folder, when the runtime folder cannot be used.
constexpr std::string_view fallback_folder_name = "com.zelk.studio/runtime";
// Of a request that is too long, only this many bytes reach the log.
constexpr std::size_t logged_prefix_length = 120;

std::shared_ptr<spdlog::logger> logger() { return zelk::log::target(target_name); }

std::string errno_text(int error) { return std::strerror(error); }

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return std::unexpected(fmt::format("The socket path {} is too long", text));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Binds and listens; the error number when that fails.
std::expected<Fd, int> try_listen(const sockaddr_un& address) {
    Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd) {
        return std::unexpected(errno);
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return std::unexpected(errno);
    }
    // Only this user may connect; the folder is private too.
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    return fd;
}

using Clock = std::chrono::steady_clock;

// What a second start may still wait for its answer.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds within) : at_(Clock::now() + within) {}
    // Milliseconds left for poll(), 0 once it has passed.
    int left_ms() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    bool passed() const { return Clock::now() >= at_; }

private:
    Clock::time_point at_;
};

enum class Failure { failed, timed_out };

std::expected<Fd, Failure> try_connect(const sockaddr_un& address, const Deadline& deadline) {
    Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd) {
        return std::unexpected(Failure::failed);
    }
    // A listener whose queue is full makes connect wait; not beyond the deadline.
    const int left = std::max(deadline.left_ms(), 1);
    const timeval limit{left / 1000, (left % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) {
            return std::unexpected(Failure::timed_out);
        }
        if (errno != EINTR) {
            return std::unexpected(Failure::failed);
        }
    }
    return fd;
}

// Waits for `events` on `fd` until the deadline.
std::expected<void, Failure> wait_for(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd polled{fd, events, 0};
        const int ready = ::poll(&polled, 1, deadline.left_ms());
        if (ready > 0) {
            return {};
        }
        if (ready == 0) {
            return std::unexpected(Failure::timed_out);
        }
        if (errno != EINTR) {
            return std::unexpected(Failure::failed);
        }
    }
}

std::expected<void, Failure> write_all(int fd, std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) {
            return ready;
        }
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (sent <= 0) {
            return std::unexpected(Failure::failed);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// One line, or what came before the end of the stream. `line` keeps what
// came before a deadline, for a read that goes on after it.
std::expected<std::string, Failure> read_line(int fd, const Deadline& deadline, std::string& line) {
    char chunk[line_reader_buffer];
    for (;;) {
        if (auto ready = wait_for(fd, POLLIN, deadline); !ready) {
            return std::unexpected(ready.error());
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(Failure::failed);
        }
        if (got == 0) {
            if (line.empty()) {
                return std::unexpected(Failure::failed);
            }
            return line;
        }
        line.append(chunk, static_cast<std::size_t>(got));
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return line;
        }
    }
}

// What a second start that has waited until `give_up` does: it tells the
// first instance so by closing its sending side. A first instance that has
// not begun the request then drops it and closes the connection; one that has
// begun it answers still, by `deadline`. So a start that reports no answer
// knows that nothing of its request was carried out.
struct Answer {
    std::expected<std::string, Failure> line;
    bool given_up = false;
};

Answer read_answer(int fd, const Deadline& give_up, const Deadline& deadline) {
    std::string pending;
    auto line = read_line(fd, give_up, pending);
    if (line || line.error() != Failure::timed_out) {
        return {std::move(line)};
    }
    ::shutdown(fd, SHUT_WR);
    return {read_line(fd, deadline, pending), true};
}

// The process that listens on the other end of a connection.
std::optional<pid_t> listening_process(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) {
        return std::nullopt;
    }
    return peer.pid;
}

// Holds the lock file beside the socket while a start decides who owns the
// name, so that two starts never both take over a stale socket. A start
// that holds it for longer than the deadline (stopped, say) is not waited for.
class NameLock {
public:
    NameLock(const fs::path& socket_path, const Deadline& deadline) {
        const std::string path = socket_path.string() + std::string{lock_suffix};
        fd_ = Fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR)};
        if (!fd_) {
            return;
        }
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
            if (deadline.passed()) {
                held_ = false;
                return;
            }
            std::this_thread::sleep_for(lock_retry_pause);
        }
    }
    // False only when another start held the lock for the whole deadline.
    bool held() const { return held_; }

private:
    static constexpr auto lock_retry_pause = std::chrono::milliseconds{20};
    Fd fd_;
    bool held_ = true;
};

// The second instance's side of a connection: request out, response in.
std::expected<Response, Failure> hand_over(const Fd& connection, const Request& request, const Deadline& give_up,
                                           const Deadline& deadline) {
    if (auto written = write_all(connection.get(), request_line(request), deadline); !written) {
        return std::unexpected(written.error());
    }
    auto line = read_answer(connection.get(), give_up, deadline).line;
    if (!line) {
        return std::unexpected(line.error());
    }
    auto response = parse_response(*line);
    if (!response) {
        return std::unexpected(Failure::failed);
    }
    return *response;
}

// The last part of a second start's wait, in which it has told the first
// instance that it gives up: a fifth of it.
constexpr int give_up_share = 5;
// A start refused by a full first instance asks again after this pause.
constexpr auto refused_pause = std::chrono::milliseconds{100};

// Pauses before a refused start asks again; false when its deadline would
// pass first.
bool wait_before_asking_again(const Deadline& deadline) {
    if (deadline.left_ms() <= refused_pause.count()) {
        return false;
    }
    std::this_thread::sleep_for(refused_pause);
    return true;
}

std::string seconds_text(std::chrono::milliseconds time) {
    return fmt::format("{:g}", static_cast<double>(time.count()) / 1000.0);
}

int print_answer(const Response& response, std::FILE* out, std::FILE* err) {
    if (!response.ok) {
        std::fprintf(err, "%s\n", response.text.value_or("").c_str());
        std::fflush(err);
        return 1;
    }
    if (response.text) {
        std::fprintf(out, "%s\n", response.text->c_str());
        std::fflush(out);
    }
    return 0;
}

}  // namespace

struct Listener::State : std::enable_shared_from_this<State> {
    State(fs::path path, Hooks hooks, Limits limits)
        : path(std::move(path)), hooks(std::move(hooks)), limits(limits) {}

    fs::path path;
    Hooks hooks;
    Limits limits;
    std::shared_ptr<local_socket::AcceptLoop> accepting;
    std::mutex hook_mutex;
    bool closing = false;

    template <typename Call>
    void with_hooks(Call&& call) {
        std::lock_guard lock(hook_mutex);
        if (!closing) {
            call(hooks);
        }
    }
};

namespace {

using local_socket::LineReader;
using local_socket::Socket;
using local_socket::Written;
using Outcome = LineReader::Outcome;

// The peer's process for log records; nothing when another user connects.
std::optional<std::string> same_user_peer(Socket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
        return std::nullopt;
    }
    return fmt::format("process {}", peer.pid);
}

// The other end has closed: a second start sends its one line and then
// waits for the answer with its end open.
bool requester_gone(int fd) {
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Whether a handed-over request is carried out: decided once, by whichever
// comes first, the main thread about to carry it out or the second start
// giving up.
class Claim {
public:
    // True when the request is now carried out; false when it was given up.
    bool carry_out() { return settle(State::carried_out) == State::carried_out; }
    // True when the request is now given up; false when it was carried out.
    bool give_up() { return settle(State::given_up) == State::given_up; }

private:
    enum class State { waiting, carried_out, given_up };
    State settle(State to) {
        State expected = State::waiting;
        return state_.compare_exchange_strong(expected, to) ? to : expected;
    }
    std::atomic<State> state_{State::waiting};
};

// Asked just before the command is carried out: this instance's main thread
// may have been held past the second start's deadline after the request was
// read. It looks through a descriptor of its own, which outlives this
// connection's coroutine.
std::function<bool()> still_waiting(std::shared_ptr<Claim> claim, std::shared_ptr<Fd> fd, std::string peer,
                                    std::string request_text) {
    return [claim = std::move(claim), fd = std::move(fd), peer = std::move(peer), text = std::move(request_text)] {
        if ((!*fd || !requester_gone(fd->get())) && claim->carry_out()) {
            return true;
        }
        if (claim->give_up()) {
            logger()->warn("A second start ({}) gave up while its request waited; not carried out: {}", peer,
                           utils::debug_quoted(utils::utf8_prefix(text, logged_prefix_length)));
        }
        return false;
    };
}

// Watches, while the request runs, for the second start giving up: one whose
// request has not begun is let go at once (its connection closed), so that
// it can say nothing was carried out; one whose request has begun waits for
// the answer.
void watch_for_giving_up(Socket& socket, std::shared_ptr<Claim> claim, std::shared_ptr<Fd> fd, std::string peer,
                         std::string request_text) {
    socket.async_wait(Socket::wait_read, [claim = std::move(claim), fd = std::move(fd), peer = std::move(peer),
                                          text = std::move(request_text)](const boost::system::error_code& error) {
        if (error || !*fd || !requester_gone(fd->get())) {
            return;
        }
        if (claim->give_up()) {
            logger()->warn("A second start ({}) gave up while its request waited; not carried out: {}", peer,
                           utils::debug_quoted(utils::utf8_prefix(text, logged_prefix_length)));
            ::shutdown(fd->get(), SHUT_RDWR);
        } else {
            logger()->info("A second start ({}) gave up waiting while its request was carried out; it gets the answer",
                           peer);
        }
    });
}

asio::awaitable<RemoteOutcome> run_request(std::shared_ptr<Listener::State> state, Request request,
                                           std::function<bool()> wanted) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(RemoteOutcome)>(
        [state, request = std::move(request), wanted = std::move(wanted)](auto handler) mutable {
            auto completion = std::make_shared<detail::OutcomeCompletion<decltype(handler)>>(std::move(handler));
            std::function<void(RemoteOutcome)> done = [completion](RemoteOutcome outcome) {
                completion->complete(std::move(outcome));
            };
            completion.reset();
            state->with_hooks([&](Hooks& hooks) {
                if (hooks.run) {
                    hooks.run(std::move(request.args), fs::path{request.cwd}, std::move(done), std::move(wanted));
                }
            });
        },
        asio::use_awaitable);
}

asio::awaitable<void> handle_connection(Socket& socket, std::string peer, std::shared_ptr<Listener::State> state) {
    const Limits limits = state->limits;
    LineReader reader(socket, limits);
    // A second start writes its request as soon as it has connected.
    auto read = co_await reader.line(limits.greeting_deadline);
    switch (read.outcome) {
        case Outcome::line: break;
        case Outcome::end:
        case Outcome::failed: co_return;
        case Outcome::silent:
            logger()->warn("A second start ({}) sent no request within {} ms; closed", peer,
                           limits.greeting_deadline.count());
            co_return;
        case Outcome::unfinished:
            logger()->warn("A second start ({}) left its request unfinished for {} ms; closed", peer,
                           limits.unfinished_line_deadline.count());
            co_return;
        case Outcome::too_long:
            logger()->warn("A second start sent a request longer than {} bytes; refused. It began: {}",
                           limits.max_line_length, utils::debug_quoted(utils::utf8_prefix(read.text, logged_prefix_length)));
            co_await local_socket::close_with(socket, response_line(Response{false, request_too_long_message()}), limits);
            co_return;
    }
    auto request = parse_request(read.text);
    if (!request) {
        co_return;
    }
    if (request->args.empty()) {
        request->args.emplace_back("zelk-studio");
    }
    // A start that gave up waiting (this instance was stopped, say) has told
    // its user so; its command is not carried out behind their back.
    if (requester_gone(socket.native_handle())) {
        logger()->warn("A second start ({}) gave up before its request was read; not carried out: {}", peer,
                       utils::debug_quoted(utils::utf8_prefix(read.text, logged_prefix_length)));
        co_return;
    }
    auto claim = std::make_shared<Claim>();
    auto own_fd = std::make_shared<Fd>(::dup(socket.native_handle()));
    watch_for_giving_up(socket, claim, own_fd, peer, read.text);
    const RemoteOutcome outcome =
        co_await run_request(state, std::move(*request), still_waiting(claim, own_fd, peer, read.text));
    boost::system::error_code ignored;
    socket.cancel(ignored);
    Response response;
    switch (outcome.kind) {
        case RemoteOutcome::Kind::abandoned: co_return;
        case RemoteOutcome::Kind::rejected:
        case RemoteOutcome::Kind::failed: response = {false, outcome.text.value_or("")}; break;
        case RemoteOutcome::Kind::succeeded: response = {true, outcome.text}; break;
    }
    const std::string line = response_line(response);
    // The second start falls back on its own when the answer does not reach it.
    if (co_await local_socket::write_all(socket, line, limits) == Written::overdue) {
        logger()->warn("A second start ({}) did not take its answer within {} ms; closed", peer,
                       limits.write_deadline.count());
    }
    state->with_hooks([](Hooks& hooks) {
        if (hooks.after_request) {
            hooks.after_request();
        }
    });
}

local_socket::AcceptLoop::Hooks accept_hooks(const std::shared_ptr<Listener::State>& state) {
    local_socket::AcceptLoop::Hooks hooks;
    hooks.name = "Single-instance socket";
    hooks.logger = logger();
    hooks.admit = same_user_peer;
    hooks.serve = [state](Socket& socket, std::string peer) {
        return handle_connection(socket, std::move(peer), state);
    };
    hooks.refusal_line = [](std::string_view message) { return response_line(Response{false, std::string{message}}); };
    hooks.accept_failed = [](const boost::system::error_code& error) {
        logger()->error("Failed to accept local socket connection: {}", error.message());
    };
    return hooks;
}

}  // namespace

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
    {
        std::lock_guard lock(state_->hook_mutex);
        state_->closing = true;
    }
    asio::post(detail::io_runtime(), [accepting = state_->accepting] { accepting->close(); });
    std::error_code ignored;
    fs::remove(state_->path, ignored);
}

const fs::path& Listener::path() const { return state_->path; }

// Builds listeners for setup(), which Listener's constructor is private to.
class Setup {
public:
    static std::unique_ptr<Listener> listen(const fs::path& path, Hooks hooks, const Limits& limits, Fd fd) {
        auto state = std::make_shared<Listener::State>(path, std::move(hooks), limits);
        local_socket::Acceptor acceptor(detail::io_runtime());
        boost::system::error_code ignored;
        acceptor.assign(local_socket::Protocol(AF_UNIX, 0), fd.release(), ignored);
        state->accepting = std::make_shared<local_socket::AcceptLoop>(std::move(acceptor), limits, accept_hooks(state));
        asio::post(detail::io_runtime(), [accepting = state->accepting] { accepting->start(); });
        return std::unique_ptr<Listener>(new Listener(std::move(state)));
    }
};

namespace {

// The folders that may hold the socket are this user's own, and closed to
// everybody else: another user must neither take the name first nor reach
// the socket.
std::optional<std::string> not_private(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return std::string{"not a folder"};
    }
    if (info.st_uid != ::geteuid()) {
        return fmt::format("it belongs to user {}", info.st_uid);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fmt::format("others may enter it (mode {:04o})", info.st_mode & 07777);
    }
    return std::nullopt;
}

// Why the runtime folder named by XDG_RUNTIME_DIR cannot hold the socket, or
// nothing when it can. Root under `su` keeps the caller's variable, which
// names the caller's folder.
std::optional<std::string> unusable_runtime_folder(const char* runtime) {
    if (*runtime != '/') {
        return std::string{"not an absolute path"};
    }
    struct stat info {};
    if (::stat(runtime, &info) != 0) {
        return errno_text(errno);
    }
    if (auto problem = not_private(info)) {
        return problem;
    }
    if (::access(runtime, W_OK | X_OK) != 0) {
        return errno_text(errno);
    }
    return std::nullopt;
}

// The folder in the user's cache folder that takes the socket when the
// runtime folder cannot: only this user can make it there, unlike a name in
// the shared temporary folder that anybody may take first.
std::expected<fs::path, std::string> fallback_folder(bool make = true) {
    std::optional<fs::path> cache;
    if (const char* configured = std::getenv("XDG_CACHE_HOME"); configured != nullptr && *configured == '/') {
        cache = configured;
    } else if (auto home = utils::home_folder()) {
        cache = *home / ".cache";
    }
    if (!cache) {
        return std::unexpected(std::string{
            "No folder can hold the socket: XDG_RUNTIME_DIR names no usable folder and the home folder is "
            "unknown; set XDG_RUNTIME_DIR or HOME"});
    }
    const fs::path folder = *cache / fallback_folder_name;
    std::error_code ec;
    if (make) {
        fs::create_directories(folder.parent_path(), ec);
    }
    if (make && ::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("Cannot create the folder {}: {}", folder.string(), errno_text(errno)));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(fmt::format("Cannot read the folder {}: {}", folder.string(), errno_text(errno)));
    }
    auto problem = S_ISLNK(info.st_mode) ? std::optional<std::string>{"a link"} : not_private(info);
    if (problem) {
        return std::unexpected(fmt::format("The folder {} is not a private folder of this user ({}); remove it",
                                           folder.string(), *problem));
    }
    return folder;
}

}  // namespace

std::expected<fs::path, std::string> default_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string> problem;
    if (runtime != nullptr && *runtime != '\0') {
        problem = unusable_runtime_folder(runtime);
        if (!problem) {
            return fs::path{runtime} / socket_name;
        }
    }
    auto folder = fallback_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (problem) {
        // A session that outlived its login, or `su` keeping the caller's
        // environment: the named folder is gone or someone else's.
        logger()->warn("XDG_RUNTIME_DIR names {}, which cannot be used ({}); using {} instead", runtime, *problem,
                       folder->string());
    }
    return *folder / socket_name;
}

std::optional<fs::path> existing_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && !unusable_runtime_folder(runtime)) {
        return fs::path{runtime} / socket_name;
    }
    auto folder = fallback_folder(false);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / socket_name;
}

std::string request_too_long_message() {
    return fmt::format("The command line is too long: a request may hold at most {} bytes", max_request_length);
}

namespace {

// A text's exact bytes as JSON can carry them: every byte that is no part of
// valid UTF-8 as "%" and two hex digits, "%" itself as "%25".
std::string exact_text(std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t from = at;
        const char32_t c = detail::next_code_point(bytes, at);
        if (c == detail::replacement_character && at - from == 1) {
            text += fmt::format("%{:02X}", static_cast<unsigned char>(bytes[from]));
        } else if (c == U'%') {
            text += "%25";
        } else {
            text.append(bytes.substr(from, at - from));
        }
    }
    return text;
}

std::optional<std::string> bytes_of_exact_text(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        if (at + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hex(text[at + 1]);
        const int low = hex(text[at + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return bytes;
}

}  // namespace

std::string request_line(const Request& request) {
    ordered_json value = ordered_json::object();
    value["args"] = request.args;
    value["cwd"] = request.cwd;
    // JSON carries text, and the texts above get U+FFFD for what is not
    // UTF-8 (a reader that knows no more reads them so). A folder's or an
    // argument's name is bytes: these carry them exactly.
    const auto not_text = [](const std::string& text) { return !utils::is_valid_utf8(text); };
    if (std::ranges::any_of(request.args, not_text)) {
        ordered_json exact = ordered_json::array();
        for (const auto& arg : request.args) {
            exact.push_back(exact_text(arg));
        }
        value["args_bytes"] = std::move(exact);
    }
    if (not_text(request.cwd)) {
        value["cwd_bytes"] = exact_text(request.cwd);
    }
    return dump(value);
}

std::string response_line(const Response& response) {
    ordered_json value = ordered_json::object();
    const char* const text_key = response.ok ? "output" : "message";
    if (response.ok) {
        value["type"] = "ok";
        value["output"] = response.text ? ordered_json(*response.text) : ordered_json(nullptr);
    } else {
        value["type"] = "err";
        value["message"] = response.text.value_or("");
    }
    // A message may name a file by its bytes, as the request did.
    if (response.text && !utils::is_valid_utf8(*response.text)) {
        value[std::string(text_key) + "_bytes"] = exact_text(*response.text);
    }
    return dump(value);
}

namespace {

std::optional<std::vector<std::string>> string_list(const ordered_json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        items.push_back(item.get<std::string>());
    }
    return items;
}

}  // namespace

std::optional<Request> parse_request(std::string_view line) {
    const auto value = ordered_json::parse(line, nullptr, false);
    const ordered_json* args = nullptr;
    const ordered_json* cwd = nullptr;
    if (value.is_object() && value.contains("args") && value.contains("cwd")) {
        args = &value["args"];
        cwd = &value["cwd"];
    } else if (value.is_array() && value.size() == 2) {
        args = &value[0];
        cwd = &value[1];
    } else {
        return std::nullopt;
    }
    auto list = string_list(*args);
    if (!list || !cwd->is_string()) {
        return std::nullopt;
    }
    Request request{std::move(*list), cwd->get<std::string>()};
    if (!value.is_object()) {
        return request;
    }
    // The exact bytes, where the texts could not carry them.
    if (const auto found = value.find("args_bytes"); found != value.end()) {
        auto exact = string_list(*found);
        if (!exact || exact->size() != request.args.size()) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < exact->size(); ++i) {
            auto bytes = bytes_of_exact_text((*exact)[i]);
            if (!bytes) {
                return std::nullopt;
            }
            request.args[i] = std::move(*bytes);
        }
    }
    if (const auto found = value.find("cwd_bytes"); found != value.end()) {
        auto bytes = found->is_string() ? bytes_of_exact_text(found->get<std::string>()) : std::nullopt;
        if (!bytes) {
            return std::nullopt;
        }
        request.cwd = std::move(*bytes);
    }
    return request;
}

std::optional<Response> parse_response(std::string_view line) {
    const auto value = ordered_json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("type") || !value["type"].is_string()) {
        return std::nullopt;
    }
    const std::string type = value["type"].get<std::string>();
    // The exact bytes of the text, where it could not carry them.
    const auto exact = [&](const char* key, std::string text) -> std::optional<std::string> {
        const auto found = value.find(std::string(key) + "_bytes");
        if (found == value.end()) {
            return text;
        }
        return found->is_string() ? bytes_of_exact_text(found->get<std::string>()) : std::nullopt;
    };
    if (type == "ok") {
        if (!value.contains("output") || value["output"].is_null()) {
            return Response{true, std::nullopt};
        }
        if (!value["output"].is_string()) {
            return std::nullopt;
        }
        auto output = exact("output", value["output"].get<std::string>());
        return output ? std::optional(Response{true, std::move(*output)}) : std::nullopt;
    }
    if (type == "err" && value.contains("message") && value["message"].is_string()) {
        auto message = exact("message", value["message"].get<std::string>());
        return message ? std::optional(Response{false, std::move(*message)}) : std::nullopt;
    }
    return std::nullopt;
}

Request own_request(const std::vector<std::string>& args, bool needs_directory) {
    Request request{args, {}};
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec && needs_directory) {
        throw zelk::InternalError("Could not get working directory");
    }
    // A command that names no relative file never reads the directory.
    if (!ec) {
        request.cwd = cwd.string();
    }
    return request;
}

std::string no_answer_message(const fs::path& socket_path, std::optional<pid_t> holder, Unanswered what,
                              std::chrono::milliseconds waited) {
    const double seconds = static_cast<double>(waited.count()) / 1000.0;
    std::string what_happened;
    switch (what) {
        case Unanswered::connection:
            what_happened = fmt::format("did not take this start's connection within {:.1f} s", seconds);
            break;
        case Unanswered::command_line:
            what_happened = fmt::format("did not answer this start's command line within {:.1f} s", seconds);
            break;
        case Unanswered::dropped:
            what_happened = fmt::format(
                "had not begun this start's command line after {:.1f} s, and dropped it: none of it was carried out",
                seconds);
            break;
        case Unanswered::closed: what_happened = "closed this start's connection without answering its command line"; break;
    }
    return fmt::format("Another zelk-studio (process {}) holds the socket {} but {}; not starting a second one",
                       holder ? std::to_string(*holder) : std::string{"unknown"}, socket_path.string(), what_happened);
}

std::optional<int> ask_running_instance(const fs::path& socket_path, const Request& request, std::FILE* out,
                                        std::FILE* err, std::chrono::milliseconds within) {
    const auto address = socket_address(socket_path);
    if (!address) {
        return std::nullopt;
    }
    const Deadline deadline(within);
    const Deadline give_up(within - within / give_up_share);
    auto connection = try_connect(*address, deadline);
    if (!connection) {
        return std::nullopt;
    }
    auto response = hand_over(*connection, request, give_up, deadline);
    if (!response || (!response->ok && connection_policy::is_refusal(response->text.value_or("")))) {
        return std::nullopt;
    }
    return print_answer(*response, out, err);
}

std::expected<SetupResult, std::string> setup(const fs::path& socket_path, const Request& request, Hooks hooks,
                                              std::FILE* out, std::FILE* err, const Limits& limits,
                                              std::chrono::milliseconds hand_over_within) {
    const auto address = socket_address(socket_path);
    if (!address) {
        return std::unexpected(address.error());
    }
    // Every wait of a second start ends by this deadline, however the first
    // instance behaves (stopped, stuck, or something else on the name).
    const Deadline deadline(hand_over_within);
    const auto began = Clock::now();
    const auto unanswered = [&](std::optional<pid_t> holder, Unanswered what) {
        return std::unexpected(no_answer_message(
            socket_path, holder, what, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)));
    };
    const auto lock_not_had = [&] {
        return fmt::format("Another zelk-studio start holds the lock {}{} for more than {} s; not starting",
                           socket_path.string(), lock_suffix, seconds_text(hand_over_within));
    };
    {
        NameLock lock(socket_path, deadline);
        if (!lock.held()) {
            return std::unexpected(lock_not_had());
        }
        if (auto listening = try_listen(*address)) {
            return Setup::listen(socket_path, std::move(hooks), limits, std::move(*listening));
        }
    }

    // The name is taken: hand the command line to whoever holds it. A first
    // instance that is full refuses at once, before it reads the request;
    // connections come free as idle clients are dropped, so this start asks
    // again until its deadline.
    const Deadline give_up(hand_over_within - hand_over_within / give_up_share);
    bool delivered = false;
    std::optional<pid_t> holder;
    std::optional<Response> refused;
    for (;;) {
        auto connection = try_connect(*address, deadline);
        if (!connection) {
            if (connection.error() == Failure::timed_out) {
                if (refused) {
                    return HandedOver{print_answer(*refused, out, err)};
                }
                return unanswered(holder, Unanswered::connection);
            }
            break;
        }
        holder = listening_process(connection->get());
        const auto written = write_all(connection->get(), request_line(request), deadline);
        delivered = written.has_value();
        // A refusal may have come before the request was taken whole.
        const Answer answer = read_answer(connection->get(), give_up, deadline);
        if (auto response = answer.line ? parse_response(*answer.line) : std::nullopt) {
            if (!response->ok && connection_policy::is_refusal(response->text.value_or(""))) {
                refused = response;
                delivered = false;
                if (wait_before_asking_again(deadline)) {
                    continue;
                }
            }
            return HandedOver{print_answer(*response, out, err)};
        }
        // The first instance may still read the request once it runs again;
        // it does not carry it out for a start that has gone.
        if (answer.given_up || (!answer.line && answer.line.error() == Failure::timed_out)) {
            // Given up, the request is not carried out: a refusal of an
            // earlier try is what the first instance last said.
            if (refused) {
                return HandedOver{print_answer(*refused, out, err)};
            }
            // Closed after this start gave up: the first instance let the
            // request go before it began.
            const bool dropped = answer.given_up && !answer.line && answer.line.error() == Failure::failed;
            return unanswered(holder, dropped ? Unanswered::dropped : Unanswered::command_line);
        }
        break;
    }

    // Nobody answered. Take the name over only when nobody listens on it any
    // more: a live instance keeps its socket, and this start fails.
    NameLock lock(socket_path, deadline);
    if (!lock.held()) {
        return std::unexpected(lock_not_had());
    }
    if (auto connection = try_connect(*address, deadline)) {
        holder = listening_process(connection->get());
        // An instance that took the name over meanwhile gets the request, but
        // one that already had it is not asked to run it twice.
        if (delivered) {
            return unanswered(holder, Unanswered::closed);
        }
        if (auto response = hand_over(*connection, request, give_up, deadline)) {
            return HandedOver{print_answer(*response, out, err)};
        }
        return unanswered(holder, Unanswered::command_line);
    } else if (connection.error() == Failure::timed_out) {
        return unanswered(holder, Unanswered::connection);
    }
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            fmt::format("Cannot remove the stale socket {}: {}", socket_path.string(), errno_text(errno)));
    }
    auto listening = try_listen(*address);
    if (!listening) {
        return std::unexpected(
            fmt::format("Cannot listen on the socket {}: {}", socket_path.string(), errno_text(listening.error())));
    }
    return Setup::listen(socket_path, std::move(hooks), limits, std::move(*listening));
}

}  // namespace zelk_studio_lib::single_instance
