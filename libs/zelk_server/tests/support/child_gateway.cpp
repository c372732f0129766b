#include "support/child_gateway.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/short_of_cpu.hpp"

extern char** environ;

namespace zelk_server::testing {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The first line the child writes, within the limit.
std::optional<std::string> first_line(int fd, Clock::time_point deadline) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, remaining_ms(deadline)) <= 0) return std::nullopt;
        char buffer[256];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

ChildGateway::ChildGateway(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    errors_ = std::filesystem::temp_directory_path() /
              ("zelk-child-gateway-" + std::to_string(::getpid()) + "-" +
               std::to_string(Clock::now().time_since_epoch().count()) + ".err");
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int spawned = spawned_short_of_cpu(
        [&] { return ::posix_spawn(&child_, program.c_str(), &actions, nullptr, argv.data(), environ); });
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    if (spawned != 0) {
        ::close(output[0]);
        child_ = -1;
        throw std::runtime_error("cannot start " + program.string());
    }
    output_ = output[0];
    const auto line = first_line(output_, deadline);
    if (!line) {
        stop(std::chrono::seconds{5});
        throw std::runtime_error("the gateway did not start: " + errors());
    }
    std::istringstream words{*line};
    unsigned port = 0;
    words >> port >> token_;
    port_ = static_cast<std::uint16_t>(port);
}

ChildGateway::~ChildGateway() {
    stop();
    std::error_code ignored;
    std::filesystem::remove(errors_, ignored);
}

std::optional<int> ChildGateway::stop(std::chrono::milliseconds limit) {
    go_on();
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (child_ < 0) return std::nullopt;
    // Its end, waited for on a descriptor of the process where there is one.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, child_, 0));
    if (exited >= 0) {
        pollfd entry{exited, POLLIN, 0};
        const bool ended = ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
        ::close(exited);
        if (!ended) ::kill(child_, SIGKILL);
    } else {
        const auto deadline = Clock::now() + limit;
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
    }
    int status = 0;
    if (::waitpid(child_, &status, WNOHANG) != child_) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return std::nullopt;
    }
    child_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::string ChildGateway::errors() const {
    std::ifstream file{errors_};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t ChildGateway::descriptors() const {
    std::error_code failed;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry{"/proc/" + std::to_string(child_) + "/fd", failed}, end;
         !failed && entry != end; entry.increment(failed)) {
        ++count;
    }
    return count;
}

bool ChildGateway::hold(std::size_t descriptors, std::chrono::milliseconds limit) {
    const auto command = "hold " + std::to_string(descriptors) + "\n";
    if (input_ < 0 || ::write(input_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        return false;
    }
    const auto line = first_line(output_, Clock::now() + limit);
    return line == "held";
}

void ChildGateway::hold_still() {
    if (child_ >= 0 && !held_ && ::kill(child_, SIGSTOP) == 0) {
        // Held once the kernel says so.
        siginfo_t info{};
        held_ = ::waitid(P_PID, static_cast<id_t>(child_), &info, WSTOPPED) == 0;
    }
}

void ChildGateway::go_on() {
    if (child_ >= 0 && held_) {
        ::kill(child_, SIGCONT);
        held_ = false;
    }
}

}  // namespace zelk_server::testing
