#pragma once

// A small HTTP/1.1 client for black-box tests of the API server over real
// sockets on 127.0.0.1. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk_server::testing {

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // sets Content-Length when present
};

struct HttpReply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; repeated ones joined by ", "
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// One connection to the server, kept alive between requests.
class HttpClient {
public:
    // Connects at once; throws when the server does not accept.
    explicit HttpClient(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds{5});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends a request and reads its answer; absent when the server closed the
    // connection (or stayed silent) instead of answering.
    std::optional<HttpReply> send(const HttpRequest& request);
    // Sends the bytes as they are and reads one answer.
    std::optional<HttpReply> send_raw(std::string_view bytes);
    // The two halves of send_raw, for exchanges such as "Expect: 100-continue".
    bool write_raw(std::string_view bytes);
    std::optional<HttpReply> read_reply();
    // True when the server closes the connection within `wait`.
    bool closed_by_server(std::chrono::milliseconds wait);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
// `text` as one path segment: '/' and ':' escaped, so a device path such as
// /dev/pts/3 goes into a serial handle whole.
std::string percent_encoded(std::string_view text);

std::optional<HttpReply> fetch(std::uint16_t port, const HttpRequest& request);

}  // namespace zelk_server::testing
