#pragma once

// The API server in a child process (the test gateway program), so that a
// test can give it a descriptor limit of its own. What the child writes to
// its standard error is kept for the test to read.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelk_server::testing {

class ChildGateway {
public:
    // Starts the program with the arguments and waits for its first line;
    // throws when it does not come within the limit.
    ChildGateway(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds limit = std::chrono::seconds{20});
    ~ChildGateway();
    ChildGateway(const ChildGateway&) = delete;
    ChildGateway& operator=(const ChildGateway&) = delete;

    std::uint16_t port() const { return port_; }
    // "Bearer <token>"
    std::string bearer() const { return "Bearer " + token_; }
    // Ends its standard input and waits for it to exit: its exit status
    // (absent when it had to be killed or ended by a signal).
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds{20});
    // Everything it has written to its standard error.
    std::string errors() const;
    // The descriptors it holds now.
    std::size_t descriptors() const;
    // Opens that many descriptors more in the child, as a web engine beside
    // the server does once it runs; true once they are open.
    bool hold(std::size_t descriptors, std::chrono::milliseconds limit = std::chrono::seconds{20});
    // Holds the whole process still, as a machine short of CPU does for a
    // moment, until `go_on`; the destructor lets it go on too.
    void hold_still();
    void go_on();

private:
    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;  // its standard output, after the first line
    std::filesystem::path errors_;
    std::uint16_t port_ = 0;
    std::string token_;
    bool held_ = false;
};

}  // namespace zelk_server::testing
