// Stand-in for the command server until it lands: it never starts, so
// `server start` answers an error and the exit rule sees no server.
#include "zelk_studio_lib/cli_server.hpp"

#include <zelk/log.hpp>

namespace zelk_studio_lib {

struct CliServer::Impl {};

CliServer::CliServer() : impl_(std::make_unique<Impl>()) {}
CliServer::~CliServer() = default;

void CliServer::start(App&) {
  zelk::log::target("zelk_studio_lib::cli_server")->error("Failed to bind CLI server to 127.0.0.1:0. Error: not available");
}
void CliServer::stop() {}
bool CliServer::is_running() const { return false; }
std::optional<std::string> CliServer::address() const { return std::nullopt; }

}  // namespace zelk_studio_lib
