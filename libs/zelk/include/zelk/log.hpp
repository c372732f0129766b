#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace zelk::log {

// The logger of one log target ("zelk::serial", "zelk_server", ...), made on
// first use. Every target writes to the shared sinks below, so the program
// decides in one place where records go.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// The sink that all targets write to; add or remove sinks on it.
spdlog::sinks::dist_sink_mt& sinks();

// Level of every target, present and future (records below it are not formatted).
void set_level(spdlog::level::level_enum level);

}  // namespace zelk::log
