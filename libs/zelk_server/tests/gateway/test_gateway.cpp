// The API server as a process of its own, for tests that change what the
// whole process has (its descriptor limit) and must not do it to theirs.
//
//     zelk_server_test_gateway [--descriptors N] [--hold N] [--connections N] [--log 1]
//
// --descriptors sets the soft descriptor limit before anything is opened;
// --hold opens N descriptors more first, standing for the files a program
// holds beside its server; --connections sets the server's cap; --log 1
// writes the server's log to standard error. Prints "<port> <token>" on one
// line once it serves. A line "hold N" on its standard input opens N
// descriptors more, as a web engine does after the server has started; it
// stops when its standard input ends.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "zelk/log.hpp"
#include "zelk_server/auth.hpp"
#include "zelk_server/server.hpp"

int main(int argc, char** argv) {
    long descriptors = 0;
    long hold = 0;
    long connections = 0;
    bool log = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (name == "--descriptors") {
            descriptors = value;
        } else if (name == "--hold") {
            hold = value;
        } else if (name == "--connections") {
            connections = value;
        } else if (name == "--log") {
            log = value != 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (descriptors > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(descriptors);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    std::vector<int> held;
    for (long i = 0; i < hold; ++i) {
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    if (log) zelk::log::sinks().add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    const auto token = zelk_server::AuthToken::generate();
    zelk_server::ServerOptions options;
    options.handle_console_interrupt = false;
    if (connections > 0) options.connections.max_connections = static_cast<std::size_t>(connections);
    auto started = zelk_server::start_server("127.0.0.1", 0, *token, options);
    if (!started) {
        std::fprintf(stderr, "no server: %s\n", started.error().c_str());
        return 1;
    }
    const auto control = started->handle.control();
    std::thread runner([handle = std::move(started->handle)]() mutable {
        zelk_server::run_server_blocking(std::move(handle));
    });
    std::printf("%u %s\n", static_cast<unsigned>(started->address.port), token->to_base64().c_str());
    std::fflush(stdout);

    std::string commands;
    char input[64];
    for (ssize_t n; (n = read(STDIN_FILENO, input, sizeof input)) > 0;) {
        commands.append(input, static_cast<std::size_t>(n));
        for (auto end = commands.find('\n'); end != std::string::npos; end = commands.find('\n')) {
            const auto line = commands.substr(0, end);
            commands.erase(0, end + 1);
            if (line.starts_with("hold ")) {
                for (long i = std::strtol(line.c_str() + 5, nullptr, 10); i > 0; --i) {
                    held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
                }
                // Said once they are open, so that the test knows.
                std::printf("held\n");
                std::fflush(stdout);
            }
        }
    }
    control->stop();
    runner.join();
    for (const int fd : held) close(fd);
    return 0;
}
