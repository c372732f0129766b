#pragma once

// The messages of the desktop program link: requests to the link worker
// (from the controller and from the loop worker) and its responses. Plain
// values, copied between workers.

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "os/dff_types.hpp"
#include "zelk/central_unit_types.hpp"
#include "zelk/message_port.hpp"
#include "zelk/types.hpp"
#include "zelk_client/zelk_types.hpp"

namespace smoke_manager::zelk_studio_messages {

using CfgTarget = std::variant<GroupStation, CurrentCentralUnit>;
using DffTarget = std::variant<zelk_client::ModuleIdentifier, CurrentCentralUnit>;

struct ZelkStudioChannelEnd;

// --- requests ---------------------------------------------------------------

struct UploadCfgRequest {
  CfgTarget target;
  QString path;
  zelk_client::ZelkConnectionConfig connection;
};

struct OpenSmokeConfiguratorRequest {
  std::optional<zelk_client::NetworkConnectionConfig> connection;
};

struct OpenModbusHelperRequest {};

// Close the configurator window if it was opened with this address: the
// central unit no longer answers there.
struct CloseSmokeConfiguratorRequest {
  zelk_client::NetworkConnectionConfig connection;
};

struct CloseDffRequest {
  DffId dffId;
};

struct OpenDffRequest {
  DffId dffId;
  QString path;
  DffTarget target;
  zelk_client::ZelkConnectionConfig connection;
};

struct ExitRequest {};

// --- responses --------------------------------------------------------------

struct ZelkServerAddressResponse {
  QString socketAddr;
  QString authToken;
};

struct ZelkStudioError {
  QString error;
  QString stackTrace;
};

struct DffOpenedResponse {
  DffId dffId;
};

struct DffErrorResponse {
  DffId dffId;
  DffError error;
};

struct DffClosedResponse {
  DffId dffId;
};

struct SmokeConfiguratorOpenedResponse {};
struct ModbusHelperOpenedResponse {};
struct SmokeConfiguratorClosedResponse {};
struct ModbusHelperClosedResponse {};
struct UploadCfgClosedResponse {
  // The window went with its child (lost, or replaced by another), not by
  // the user or a refusal: part of its file may not have been written.
  bool wentWithChild = false;
};

// zelk-studio could not be started: the error names the program and the
// cause. The link goes on and tries again at the next need.
struct ZelkStudioStartFailedResponse {
  QString error;
};

// The link gave up the child that it had started (it ended, stopped
// answering or kept sending malformed replies): its API is gone. The next
// need starts a fresh one.
struct ZelkStudioLostResponse {
  QString cause;
};

// The link ends (the app closes) with the CFG window open: zelk-studio keeps
// the window, which goes on writing with the bus it was lent. Sent to the
// bus worker only.
struct UploadCfgLeftOpenResponse {};

using ZelkStudioResponse =
    std::variant<ZelkServerAddressResponse, ZelkStudioError, DffOpenedResponse, DffErrorResponse, DffClosedResponse,
                 SmokeConfiguratorOpenedResponse, ModbusHelperOpenedResponse, SmokeConfiguratorClosedResponse,
                 ModbusHelperClosedResponse, UploadCfgClosedResponse, ZelkStudioStartFailedResponse,
                 ZelkStudioLostResponse, UploadCfgLeftOpenResponse>;

struct ZelkStudioMessage;
using ZelkStudioPort = MessagePort<ZelkStudioMessage>;

// One side of a two-way channel of studio messages: this side receives on
// `receive` and sends on `send`.
struct ZelkStudioChannelEnd {
  ZelkStudioPort receive;
  ZelkStudioPort send;

  // The side of the same channel for the peer.
  ZelkStudioChannelEnd peer() const { return {send, receive}; }
  // A new channel; the first side is the maker's, the second the peer's.
  static std::pair<ZelkStudioChannelEnd, ZelkStudioChannelEnd> make();
};

struct SetZelkLoopChannelRequest {
  ZelkStudioChannelEnd channel;
};

// Start zelk-studio unless it runs: the controller needs its API.
struct StartZelkStudioRequest {};

using ZelkStudioRequest = std::variant<UploadCfgRequest, OpenSmokeConfiguratorRequest, OpenModbusHelperRequest,
                                       CloseDffRequest, OpenDffRequest, ExitRequest, SetZelkLoopChannelRequest,
                                       StartZelkStudioRequest, CloseSmokeConfiguratorRequest>;

struct ZelkStudioMessage : std::variant<ZelkStudioRequest, ZelkStudioResponse> {
  using std::variant<ZelkStudioRequest, ZelkStudioResponse>::variant;
  ZelkStudioMessage(const ZelkStudioMessage&) = default;
  ZelkStudioMessage(ZelkStudioMessage&&) = default;
  ZelkStudioMessage& operator=(const ZelkStudioMessage&) = default;
  ZelkStudioMessage& operator=(ZelkStudioMessage&&) = default;

  const ZelkStudioRequest* request() const { return std::get_if<ZelkStudioRequest>(this); }
  const ZelkStudioResponse* response() const { return std::get_if<ZelkStudioResponse>(this); }
};

inline std::pair<ZelkStudioChannelEnd, ZelkStudioChannelEnd> ZelkStudioChannelEnd::make() {
  ZelkStudioChannelEnd mine{ZelkStudioPort{}, ZelkStudioPort{}};
  return {mine, mine.peer()};
}

// The class name of a message ("DffClosedResponse"), for logs and errors.
QString className(const ZelkStudioRequest& request);
QString className(const ZelkStudioResponse& response);
QString className(const ZelkStudioMessage& message);

}  // namespace smoke_manager::zelk_studio_messages
