#pragma once

// What the web engine and the libraries under it say. Qt's messages (the
// engine's set-up report under qt.webenginecontext, its warnings, the
// platform plugin's) and whatever the engine's processes (the browser side,
// the zygotes, renderers and utility processes, which inherit the
// descriptor) write to standard error become log records; standard error
// keeps what the program itself says.

#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/common.h>

namespace zelk_studio_lib::engine_output {

// Target of the lines written to the process's standard error by others.
inline constexpr std::string_view stream_target = "webengine";
// Target of Qt's messages of its default category; the others keep theirs.
inline constexpr std::string_view qt_default_target = "qt";
// A line longer than this is written as several records.
inline constexpr std::size_t max_line_length = 16 * 1024;

// Where the program's own messages go: standard error as it was before
// capture() took the descriptor (standard error itself before then).
std::FILE* program_stderr();

// The level of one captured line: the engine's own lines say it
// ("[pid:tid:time:ERROR:file.cc(12)] ..."); any other line is a warning.
spdlog::level::level_enum stream_line_level(std::string_view line);

std::string qt_target(std::string_view category);
spdlog::level::level_enum qt_level(QtMsgType type);

class Capture {
public:
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

private:
    friend std::unique_ptr<Capture> capture();
    Capture() = default;
    void read_lines();

    int read_end_ = -1;
    int stop_ = -1;
    std::thread reader_;
};

// Sends Qt's messages to the log and takes the descriptor of standard error
// for the lines others write there, until the returned object goes; then
// standard error is the program's again. Sanitizer reports and the program's
// own messages keep the real standard error throughout, and so do the last
// lines before an abort. Null (Qt's messages still routed) when standard
// error cannot be taken.
std::unique_ptr<Capture> capture();

}  // namespace zelk_studio_lib::engine_output
