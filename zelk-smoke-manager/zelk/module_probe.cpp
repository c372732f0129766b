#include "zelk/module_probe.hpp"

namespace smoke_manager {

bool answeredByBus(zelk_client::ZelkCommunicationError error) {
  using E = zelk_client::ZelkCommunicationError;
  return error == E::silent || error == E::doubleAddressing || error == E::busShorted || unreadableReply(error);
}

bool unreadableReply(zelk_client::ZelkCommunicationError error) {
  using E = zelk_client::ZelkCommunicationError;
  return error == E::invalidReply || error == E::invalidValue;
}

}  // namespace smoke_manager
