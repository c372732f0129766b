// How much the gateway adds on top of the bus, how far its HTTP side scales,
// and whether its memory stays flat. Everything runs in this one process on
// 127.0.0.1: simulated central units, the API server and the clients.
// The gateway runs in a child process of its own (this program with
// --gateway), so that its resident size is not the clients' and simulators'.
//
// Usage: gateway_bench [--quick]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sim_central.hpp"
#include "zelk/log.hpp"
#include "zelk/net.hpp"
#include "zelk_server/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

struct Settings {
    int latency_samples = 2000;
    Clock::duration load_time = std::chrono::seconds{2};
    int clients = 32;
    int buses = 8;
};

// Latencies in microseconds.
struct Samples {
    std::vector<double> us;
    int failures = 0;

    void add(Clock::duration d) { us.push_back(duration<double, std::micro>(d).count()); }
    double percentile(double p) {
        if (us.empty()) return 0;
        std::ranges::sort(us);
        const auto index = static_cast<std::size_t>(p * static_cast<double>(us.size() - 1) + 0.5);
        return us[std::min(index, us.size() - 1)];
    }
    void merge(const Samples& other) {
        us.insert(us.end(), other.us.begin(), other.us.end());
        failures += other.failures;
    }
};

// Resident set size of a process in KiB.
long resident_kib(pid_t pid) {
    std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Context switches of every thread of a process so far: each one is a
// thread that went to sleep and was woken again.
long context_switches(pid_t pid) {
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status{task.path() / "status"};
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
            if (line.starts_with("nonvoluntary_ctxt_switches:")) total += std::stol(line.substr(27));
        }
    }
    return total;
}

// A keep-alive HTTP/1.1 client on a blocking socket: the cheapest client, so
// that the numbers are the server's.
class Client {
public:
    Client(std::uint16_t port, std::string bearer) : bearer_(std::move(bearer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The answer's status, 0 when the connection failed or closed.
    unsigned get(std::string_view path) {
        if (fd_ < 0) return 0;
        std::string request = "GET ";
        request.append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: ").append(bearer_).append("\r\n\r\n");
        for (std::size_t sent = 0; sent < request.size();) {
            const auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return fail();
            sent += static_cast<std::size_t>(n);
        }
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return fail();
        }
        const std::string_view head{buffer_.data(), head_end};
        unsigned status = 0;
        if (head.size() > 12) std::from_chars(head.data() + 9, head.data() + 12, status);
        std::size_t length = 0;
        for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
            const auto line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            constexpr std::string_view name = "content-length:";
            if (line.size() > name.size() &&
                std::equal(name.begin(), name.end(), line.begin(),
                           [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
                auto value = line.substr(name.size());
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                std::from_chars(value.data(), value.data() + value.size(), length);
            }
        }
        const std::size_t total = head_end + 4 + length;
        while (buffer_.size() < total) {
            if (!fill()) return fail();
        }
        last_body_ = buffer_.substr(head_end + 4, length);
        buffer_.erase(0, total);
        return status;
    }
    const std::string& last_body() const { return last_body_; }

private:
    bool fill() {
        char chunk[16384];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    unsigned fail() {
        ::close(fd_);
        fd_ = -1;
        return 0;
    }

    int fd_ = -1;
    std::string bearer_;
    std::string buffer_;
    std::string last_body_;
};

// Round trips of 19 bytes to an echo thread over loopback TCP: what one
// request and answer between two threads cost here, with no work in them.
Samples loopback_round_trips(int count) {
    Samples samples;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        ::close(listener);
        return samples;
    }
    std::thread echo{[listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char data[64];
        for (ssize_t n; (n = ::recv(peer, data, sizeof data, 0)) > 0;) ::send(peer, data, static_cast<std::size_t>(n), 0);
        ::close(peer);
    }};
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char data[19] = {};
        for (int i = 0; i < count; ++i) {
            const auto started = Clock::now();
            if (::send(fd, data, sizeof data, 0) != sizeof data) break;
            std::size_t got = 0;
            while (got < sizeof data) {
                const auto n = ::recv(fd, data + got, sizeof data - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (got != sizeof data) break;
            samples.add(Clock::now() - started);
        }
    } else {
        ::shutdown(listener, SHUT_RDWR);  // ends the echo thread's accept
    }
    ::close(fd);
    echo.join();
    ::close(listener);
    return samples;
}

// A simulated central unit whose RAM parameters 0..16383 hold their own number.
std::unique_ptr<zelk::sim::SimCentral> make_central() {
    auto central = std::make_unique<zelk::sim::SimCentral>();
    zelk::sim::CentralConfig config;
    for (std::uint16_t p = 0; p < 16384; ++p) config.ram[p] = p;
    central->set_central(std::move(config));
    return central;
}

std::string param_path(const zelk::sim::SimCentral& central, int param) {
    return "/net/127.0.0.1:" + std::to_string(central.port()) + "/central/ram/param/" + std::to_string(param);
}

// (a) the read sent straight to the central unit through the net transport.
Samples raw_reads(const zelk::sim::SimCentral& central, int count) {
    Samples samples;
    boost::asio::io_context context;
    const boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::make_address("127.0.0.1"), central.port()};
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            zelk::net::NetTransport transport{co_await boost::asio::this_coro::executor, endpoint};
            (void)co_await transport.read_param(zelk::codec::MemType::Ram, 1);  // connect and log in
            const auto deadline = Clock::now() + std::chrono::seconds{30};
            for (int i = 0; i < count && Clock::now() < deadline; ++i) {
                const auto started = Clock::now();
                const auto value = co_await transport.read_param(zelk::codec::MemType::Ram,
                                                                 static_cast<std::uint16_t>(100 + i % 16000));
                if (value) samples.add(Clock::now() - started);
                else ++samples.failures;
            }
        },
        boost::asio::detached);
    context.run();
    return samples;
}

// (b) the same reads through the API; a new parameter each time, so the
// result cache never answers.
Samples api_uncached_reads(std::uint16_t port, const std::string& bearer, const zelk::sim::SimCentral& central,
                           int count, int offset) {
    Samples samples;
    Client client{port, bearer};
    const auto deadline = Clock::now() + std::chrono::seconds{30};
    for (int i = 0; i < count && Clock::now() < deadline; ++i) {
        const auto path = param_path(central, (offset + i) % 16384);
        const auto started = Clock::now();
        if (client.get(path) == 200) samples.add(Clock::now() - started);
        else ++samples.failures;
    }
    return samples;
}

struct Load {
    Samples latency;
    long requests = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
};

// `clients` keep-alive clients, each asking for the path its function gives,
// for `time` or until `limit` requests are answered in all.
template <typename PathOf>
Load run_load(std::uint16_t port, const std::string& bearer, int clients, Clock::duration time, long limit,
              PathOf path_of, unsigned expected = 200) {
    std::atomic<long> answered{0};
    std::vector<Samples> per_client(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    const auto deadline = started + time;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client{port, bearer};
            auto& samples = per_client[static_cast<std::size_t>(c)];
            for (long i = 0; Clock::now() < deadline && answered.load(std::memory_order_relaxed) < limit; ++i) {
                const auto path = path_of(c, i);
                const auto sent = Clock::now();
                if (client.get(path) != expected) {
                    ++samples.failures;
                    break;
                }
                samples.add(Clock::now() - sent);
                answered.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads) t.join();
    Load load;
    load.seconds = duration<double>(Clock::now() - started).count();
    load.requests = answered.load();
    for (const auto& s : per_client) load.latency.merge(s);
    return load;
}

// Agent WebSocket sessions with the token, held open beside the other
// clients as pages hold theirs; a thread answers the gateway's pings so
// that none is let go.
class Sessions {
public:
    Sessions(std::uint16_t port, const std::string& token, const std::string& agent_path, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = open_session(port, token, agent_path);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
        answering_ = std::thread{[this] { answer_pings(); }};
    }
    ~Sessions() {
        stopping_ = true;
        answering_.join();
        for (const int fd : fds_) ::close(fd);
    }
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    int open() const { return static_cast<int>(fds_.size()); }

private:
    static std::string masked(unsigned char opcode, std::string_view payload) {
        std::string frame;
        frame.push_back(static_cast<char>(0x80 | opcode));
        frame.push_back(static_cast<char>(0x80 | payload.size()));  // payloads here are short
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        return frame;
    }
    static int open_session(std::uint16_t port, const std::string& token, const std::string& agent_path) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        const std::string upgrade = "GET " + agent_path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
        if (!head.starts_with("HTTP/1.1 101")) {
            ::close(fd);
            return -1;
        }
        const auto authenticate = masked(0x1, R"({"type":"authenticate","token":")" + token + "\"}");
        ::send(fd, authenticate.data(), authenticate.size(), MSG_NOSIGNAL);
        return fd;
    }
    void answer_pings() {
        std::vector<pollfd> entries;
        for (const int fd : fds_) entries.push_back(pollfd{fd, POLLIN, 0});
        std::vector<std::string> pending(fds_.size());
        char data[4096];
        while (!stopping_) {
            if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].revents == 0) continue;
                const auto n = ::recv(entries[i].fd, data, sizeof data, MSG_DONTWAIT);
                if (n <= 0) continue;
                auto& bytes = pending[i];
                bytes.append(data, static_cast<std::size_t>(n));
                // Unmasked frames from the server, short ones.
                while (bytes.size() >= 2 && bytes.size() >= 2 + static_cast<unsigned char>(bytes[1])) {
                    const auto length = static_cast<unsigned char>(bytes[1]);
                    if ((static_cast<unsigned char>(bytes[0]) & 0x0F) == 0x9) {
                        const auto pong = masked(0xA, std::string_view{bytes}.substr(2, length));
                        ::send(entries[i].fd, pong.data(), pong.size(), MSG_NOSIGNAL);
                    }
                    bytes.erase(0, 2 + length);
                }
            }
        }
    }

    std::vector<int> fds_;
    std::atomic<bool> stopping_{false};
    std::thread answering_;
};

// One request on a connection of its own: its latency, absent when it failed.
std::optional<Clock::duration> fresh_request(std::uint16_t port, const std::string& bearer) {
    const auto started = Clock::now();
    Client client{port, bearer};
    if (client.get("/no/such/route") != 404) return std::nullopt;
    return Clock::now() - started;
}

// Fresh connections a second from `clients` clients, one request each.
double fresh_connections(std::uint16_t port, const std::string& bearer, int clients, Clock::duration time) {
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (Clock::now() - started < time) {
                if (fresh_request(port, bearer)) answered.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads) t.join();
    return static_cast<double>(answered.load()) / duration<double>(Clock::now() - started).count();
}

// A browser's six connections opened at once, each with its request, `bursts`
// times: the latency of every request of them.
Samples six_at_once(std::uint16_t port, const std::string& bearer, int bursts) {
    Samples samples;
    for (int b = 0; b < bursts; ++b) {
        std::vector<std::optional<Clock::duration>> latencies(6);
        std::vector<std::thread> browser;
        for (auto& latency : latencies) browser.emplace_back([&] { latency = fresh_request(port, bearer); });
        for (auto& t : browser) t.join();
        for (const auto& latency : latencies) {
            if (latency) samples.add(*latency);
            else ++samples.failures;
        }
    }
    return samples;
}

struct Row {
    std::string name, value, target, verdict;
};

std::string fixed(double value, int digits = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The child: serves the API on 127.0.0.1, writes "<port> <token>" on a line
// and stops when its standard input ends.
int serve_gateway() {
    zelk::log::set_level(spdlog::level::warn);
    const auto token = zelk_server::AuthToken::generate();
    zelk_server::ServerOptions options;
    options.handle_console_interrupt = false;
    auto started = zelk_server::start_server("127.0.0.1", 0, *token, options);
    if (!started) {
        std::fprintf(stderr, "cannot start the API server: %s\n", started.error().c_str());
        return 1;
    }
    const auto control = started->handle.control();
    std::thread watch{[control] {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        control->stop();
    }};
    std::printf("%u %s\n", static_cast<unsigned>(started->address.port), token->to_base64().c_str());
    std::fflush(stdout);
    zelk_server::run_server_blocking(std::move(started->handle));
    watch.join();
    return 0;
}

struct Gateway {
    pid_t pid = -1;
    int to_child = -1;  // closing it stops the gateway
    std::uint16_t port = 0;
    std::string bearer;
};

// Starts this program as the gateway; called before any thread exists.
std::optional<Gateway> spawn_gateway() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        ::execl("/proc/self/exe", "gateway_bench", "--gateway", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::string line;
    char c;
    while (line.size() < 200 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    Gateway gateway{pid, in[1], 0, {}};
    const auto blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    unsigned port = 0;
    std::from_chars(line.data(), line.data() + blank, port);
    gateway.port = static_cast<std::uint16_t>(port);
    gateway.bearer = "Bearer " + line.substr(blank + 1);
    return gateway;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view{argv[1]} == "--gateway") return serve_gateway();
    Settings settings;
    if (argc > 1 && std::string_view{argv[1]} == "--quick") {
        settings.latency_samples = 300;
        settings.load_time = std::chrono::milliseconds{500};
    }
    zelk::log::set_level(spdlog::level::warn);
    const auto gateway = spawn_gateway();
    if (!gateway) {
        std::fprintf(stderr, "cannot start the gateway process\n");
        return 1;
    }
    const std::uint16_t port = gateway->port;
    const std::string& bearer = gateway->bearer;

    std::vector<std::unique_ptr<zelk::sim::SimCentral>> centrals;
    for (int b = 0; b < settings.buses; ++b) centrals.push_back(make_central());
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    const long rss_rest = resident_kib(gateway->pid);

    std::vector<Row> rows;
    const auto& bus0 = *centrals[0];

    // Whether the API serves bus reads at all in this build.
    bool api_reads = false;
    {
        Client probe{port, bearer};
        const auto status = probe.get(param_path(bus0, 5));
        api_reads = status == 200;
        if (!api_reads) {
            std::fprintf(stderr, "GET %s answered %u %s: the API rows are skipped\n", param_path(bus0, 5).c_str(),
                         status, probe.last_body().c_str());
        }
    }

    // (a) and (b)
    auto raw = raw_reads(bus0, settings.latency_samples);
    const double raw_p50 = raw.percentile(0.5), raw_p99 = raw.percentile(0.99);
    rows.push_back({"(a) raw read p50 / p99 us", fixed(raw_p50) + " / " + fixed(raw_p99), "", ""});
    double api_without_sessions_p50 = 0;
    if (api_reads) {
        const long switches_before = context_switches(gateway->pid);
        auto api = api_uncached_reads(port, bearer, bus0, settings.latency_samples, 100);
        const long switches = context_switches(gateway->pid) - switches_before;
        const double api_p50 = api.percentile(0.5), api_p99 = api.percentile(0.99);
        api_without_sessions_p50 = api_p50;
        const double ratio = raw_p50 > 0 ? api_p50 / raw_p50 : 0;
        rows.push_back({"(b) API read, uncached p50 / p99 us", fixed(api_p50) + " / " + fixed(api_p99), "", ""});
        rows.push_back({"    b/a at p50, added us", fixed(ratio, 2) + ", " + fixed(api_p50 - raw_p50), "<= 1.20",
                        ratio <= 1.2 ? "met" : "MISSED"});
        rows.push_back({"    gateway context switches per read",
                        fixed(static_cast<double>(switches) / static_cast<double>(std::max<std::size_t>(api.us.size(), 1)), 2),
                        "", ""});
        if (api.failures) rows.push_back({"    failed API reads", std::to_string(api.failures), "0", "MISSED"});
    }

    // What (b) cannot go below on this machine: one more loopback round
    // trip between two threads, as the gateway's own HTTP answer costs.
    {
        auto one404 = run_load(port, bearer, 1, settings.load_time, settings.latency_samples,
                               [](int, long) { return std::string{"/no/such/route"}; }, 404);
        auto echo = loopback_round_trips(settings.latency_samples);
        rows.push_back({"    floor: 404 one client / TCP echo p50 us",
                        fixed(one404.latency.percentile(0.5)) + " / " + fixed(echo.percentile(0.5)), "", ""});
    }

    // The HTTP floor: an unknown route, answered before any handler.
    auto floor = run_load(port, bearer, settings.clients, settings.load_time, 10'000'000,
                          [](int, long) { return std::string{"/no/such/route"}; }, 404);
    rows.push_back({"404 floor, 32 clients: req/s, p99 us",
                    fixed(floor.rate(), 0) + ", " + fixed(floor.latency.percentile(0.99)), "", ""});

    if (api_reads) {
        const auto hit_path = param_path(bus0, 5);
        auto hits = run_load(port, bearer, settings.clients, settings.load_time, 10'000'000,
                             [&](int, long) { return hit_path; });
        const double share = floor.rate() > 0 ? hits.rate() / floor.rate() : 0;
        rows.push_back({"(c) cache hit, 32 clients: req/s, p99 us",
                        fixed(hits.rate(), 0) + ", " + fixed(hits.latency.percentile(0.99)), "", ""});
        rows.push_back({"    (c) / 404 floor", fixed(share, 2), ">= 0.33", share >= 1.0 / 3 ? "met" : "MISSED"});

        // Several buses: one client per bus, each reading new parameters.
        auto one = run_load(port, bearer, 1, settings.load_time, 10'000'000,
                            [&](int, long i) { return param_path(bus0, static_cast<int>(i % 16384)); });
        auto eight = run_load(port, bearer, settings.buses, settings.load_time, 10'000'000, [&](int c, long i) {
            return param_path(*centrals[static_cast<std::size_t>(c)], static_cast<int>((i + 8000) % 16384));
        });
        const double scale = one.rate() > 0 ? eight.rate() / one.rate() : 0;
        rows.push_back({"1 bus / 8 buses: reads/s", fixed(one.rate(), 0) + " / " + fixed(eight.rate(), 0), "", ""});
        rows.push_back({"    8 buses / 1 bus", fixed(scale, 2), ">= 6", scale >= 6 ? "met" : "MISSED"});
    }

    // The same beside 200 sessions with the token held open, each against
    // this run's figure without them.
    {
        constexpr int fresh_clients = 4;
        constexpr int bursts = 100;
        const auto fresh_floor = fresh_connections(port, bearer, fresh_clients, settings.load_time);
        auto burst_floor = six_at_once(port, bearer, bursts);
        const auto token = bearer.substr(std::string_view{"Bearer "}.size());
        const Sessions sessions{port, token,
                                "/net/127.0.0.1:" + std::to_string(bus0.port()) + "/agent", 200};
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        const auto against = [](double value, double floor) {
            return fixed(value, 0) + " / " + fixed(floor, 0) + " = " + fixed(floor > 0 ? value / floor : 0, 2);
        };
        rows.push_back({"sessions with the token held open", std::to_string(sessions.open()), "200",
                        sessions.open() == 200 ? "met" : "MISSED"});
        if (api_reads) {
            auto api = api_uncached_reads(port, bearer, bus0, settings.latency_samples, 8000);
            rows.push_back({"  (b) - (a) at p50 us, beside / without",
                            fixed(api.percentile(0.5) - raw_p50) + " / " + fixed(api_without_sessions_p50 - raw_p50),
                            "", ""});
        }
        auto load = run_load(port, bearer, settings.clients, settings.load_time, 10'000'000,
                             [](int, long) { return std::string{"/no/such/route"}; }, 404);
        rows.push_back({"  404, 32 keep-alive clients req/s: beside / floor", against(load.rate(), floor.rate()), "",
                        ""});
        const auto fresh = fresh_connections(port, bearer, fresh_clients, settings.load_time);
        rows.push_back({"  fresh connections/s, 4 clients: beside / floor", against(fresh, fresh_floor), "", ""});
        auto burst = six_at_once(port, bearer, bursts);
        rows.push_back({"  six connections at once, median us: beside / floor",
                        against(burst.percentile(0.5), burst_floor.percentile(0.5)), "", ""});
        if (burst.failures + burst_floor.failures > 0) {
            rows.push_back({"    failed requests of the bursts", std::to_string(burst.failures + burst_floor.failures),
                            "0", "MISSED"});
        }
    }

    // Memory after 10,000 and 100,000 requests (cache hits when the API serves
    // them, the 404 route otherwise).
    const auto memory_path = api_reads ? param_path(bus0, 5) : std::string{"/no/such/route"};
    const unsigned memory_status = api_reads ? 200 : 404;
    long done = 0;
    const auto serve = [&](long count) {
        const auto load = run_load(port, bearer, settings.clients, std::chrono::seconds{60}, count,
                                   [&](int, long) { return memory_path; }, memory_status);
        done += load.requests;
    };
    serve(10'000);
    const long rss_10k = resident_kib(gateway->pid);
    serve(90'000);
    const long rss_100k = resident_kib(gateway->pid);
    const double growth = rss_10k > 0 ? static_cast<double>(rss_100k - rss_10k) / static_cast<double>(rss_10k) : 0;
    rows.push_back({"RSS at rest / 10k / 100k KiB",
                    std::to_string(rss_rest) + " / " + std::to_string(rss_10k) + " / " + std::to_string(rss_100k),
                    "", ""});
    rows.push_back({"    growth 10k -> 100k (" + std::to_string(done) + " requests)", fixed(growth * 100, 1) + " %",
                    "<= 10 %", growth <= 0.10 ? "met" : "MISSED"});

    ::close(gateway->to_child);
    int status = 0;
    ::waitpid(gateway->pid, &status, 0);

    std::printf("%-52s %-28s %-9s %s\n", "measure", "value", "target", "");
    for (const auto& row : rows) {
        std::printf("%-52s %-28s %-9s %s\n", row.name.c_str(), row.value.c_str(), row.target.c_str(),
                    row.verdict.c_str());
    }
    return 0;
}
