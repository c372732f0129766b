#include "zelk_studio/zelk_studio_messages.hpp"

#include <array>

namespace smoke_manager::zelk_studio_messages {

QString className(const ZelkStudioRequest& request) {
  static constexpr std::array<const char*, std::variant_size_v<ZelkStudioRequest>> names{
      "UploadCfgRequest", "OpenSmokeConfiguratorRequest", "OpenModbusHelperRequest", "CloseDffRequest",
      "OpenDffRequest",   "ExitRequest",                  "SetZelkLoopChannelRequest",    "StartZelkStudioRequest",
      "CloseSmokeConfiguratorRequest",
  };
  return QString::fromLatin1(names.at(request.index()));
}

QString className(const ZelkStudioResponse& response) {
  static constexpr std::array<const char*, std::variant_size_v<ZelkStudioResponse>> names{
      "ZelkServerAddressResponse",      "ZelkStudioError",
      "DffOpenedResponse",              "DffErrorResponse",
      "DffClosedResponse",              "SmokeConfiguratorOpenedResponse",
      "ModbusHelperOpenedResponse",     "SmokeConfiguratorClosedResponse",
      "ModbusHelperClosedResponse",     "UploadCfgClosedResponse",
      "ZelkStudioStartFailedResponse",  "ZelkStudioLostResponse",
      "UploadCfgLeftOpenResponse",
  };
  return QString::fromLatin1(names.at(response.index()));
}

QString className(const ZelkStudioMessage& message) {
  if (const auto* request = message.request()) return className(*request);
  return className(*message.response());
}

}  // namespace smoke_manager::zelk_studio_messages
