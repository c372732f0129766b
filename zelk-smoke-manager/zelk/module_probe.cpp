#include "zelk/module_probe.hpp"

namespace smoke_manager {

bool answeredByBus(zelk_client::ZelkCommunicationError error) {
  return error == zelk_client::ZelkCommunicationError::silent ||
         error == zelk_client::ZelkCommunicationError::doubleAddressing;
}

}  // namespace smoke_manager
