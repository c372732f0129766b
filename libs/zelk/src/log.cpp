/*
 * Hands out one logger per name, all writing to a shared root sink, so a sink added through
 * sinks() also serves loggers made earlier. The registry's mutex guards the name map and the
 * level, so a logger being created cannot miss a level change.
 */
#include "zelk/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace zelk::log {
namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets target() look up a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> root = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto found = reg.loggers.find(name); found != reg.loggers.end()) {
        return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string{name}, reg.root);
    logger->set_level(reg.level);
    reg.loggers.emplace(std::string{name}, logger);
    return logger;
}

spdlog::sinks::dist_sink_mt& sinks() { return *registry().root; }

void set_level(spdlog::level::level_enum level) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Kept for loggers created later; the loop updates the existing ones.
    reg.level = level;
    for (auto& [name, logger] : reg.loggers) {
        logger->set_level(level);
    }
}

}  // namespace zelk::log
