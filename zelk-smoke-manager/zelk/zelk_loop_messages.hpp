#pragma once

// The messages between the controller and the loop worker of one bus
// connection: the worker's start argument, the requests with their queue
// order, the responses, and the hand-shake. Plain values, copied between
// workers.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "os/dff_types.hpp"
#include "zelk/central_unit_types.hpp"
#include "zelk/message_port.hpp"
#include "zelk/types.hpp"
#include "zelk_client/zelk_message_types.hpp"
#include "zelk_client/zelk_types.hpp"
#include "zelk_studio/zelk_studio_messages.hpp"

namespace smoke_manager::zelk_loop_messages {

// The next number of the calling worker's request counter. Every worker is
// one thread, so the counter is the thread's; all start at the same value and
// step by 2.
std::int64_t nextSequenceNumber();
inline constexpr std::int64_t firstSequenceNumber = 0;

// Drawn when a request is made, kept by every copy.
struct SequenceNumber {
  std::int64_t value = nextSequenceNumber();
};

using ModuleEntry = std::pair<ModuleIdentifier, SearchResultId>;
using CfgTarget = std::variant<GroupStation, CurrentCentralUnit>;
using DffTarget = std::variant<ModuleIdentifier, CurrentCentralUnit>;

// --- requests (fields in order; the sequence number is made last) ------------

struct DisconnectionRequest {
  SequenceNumber sequenceNumber{};
};
struct ClearSearchResultDependantRequests {
  SequenceNumber sequenceNumber{};
};
struct StartGlobalFunctionTestRequest {
  SequenceNumber sequenceNumber{};
};
struct ResetAllDetectorsRequest {
  SequenceNumber sequenceNumber{};
};
struct ChangeIpAddressRequest {
  QString newIpAddress;
  SequenceNumber sequenceNumber{};
};
struct ReadCentralUnitInfoRequest {
  SequenceNumber sequenceNumber{};
};
struct StopSearchRequest {
  SequenceNumber sequenceNumber{};
};
struct SearchRequest {
  int startGroup = 0;
  int startStation = 0;
  int endGroup = 0;
  int endStation = 0;
  std::set<ParameterField> fields;
  bool readStatusBits = false;
  bool allGroups = false;
  SequenceNumber sequenceNumber{};
};
struct UploadCfgRequest {
  CfgTarget target;
  QString path;
  SequenceNumber sequenceNumber{};
};
struct SetWatchdogRequest {
  int seconds = 0;
  SequenceNumber sequenceNumber{};
};
struct StopSeqAddrRequest {
  SequenceNumber sequenceNumber{};
};
struct SeqAddrRequest {
  GroupStation next;
  SequenceNumber sequenceNumber{};
  // An address offered before whose answer was not seen: a module may hold
  // it, so it is looked for there before anything is offered.
  std::optional<GroupStation> unseen{};
};
struct UpdateSeqAddrRequest {
  GroupStation next;
  SequenceNumber sequenceNumber{};
};
struct CloseAllDffsRequest {
  SequenceNumber sequenceNumber{};
};
struct ModifyAddressRequest {
  ModuleIdentifier module;
  SearchResultId searchResultId;
  std::optional<int> newStation;
  std::optional<int> newGroup;
  SequenceNumber sequenceNumber{};
};
struct ModuleExistsRequest {
  ModuleIdentifier module;
  SequenceNumber sequenceNumber{};
};
struct OpenDffRequest {
  DffId dffId;
  std::optional<ZelkDeviceType> deviceType;
  std::optional<std::int64_t> variant;
  std::optional<std::int64_t> option;
  std::optional<Version> version;
  DffTarget target;
  SequenceNumber sequenceNumber{};
};
struct CloseDffRequest {
  DffId dffId;
  SequenceNumber sequenceNumber{};
};
struct StopReadingParamFieldRequest {
  ParameterField field;
  SequenceNumber sequenceNumber{};
};
struct ReadParamFieldRequest {
  ParameterField field;
  std::vector<ModuleEntry> modules;
  SequenceNumber sequenceNumber{};

  ReadParamFieldRequest skip(std::size_t count) const;
};
struct StopReversedIdentifyingRequest {
  ModuleIdentifier module;
  SequenceNumber sequenceNumber{};
};
struct StopIdentifyingRequest {
  SequenceNumber sequenceNumber{};
};
struct IdentifyRequest {
  ModuleIdentifier module;
  SearchResultId searchResultId;
  SequenceNumber sequenceNumber{};
};
struct ResetSmokeDetectorRequest {
  ModuleIdentifier module;
  SequenceNumber sequenceNumber{};
};
struct FunctionTestRequest {
  ModuleIdentifier module;
  SearchResultId searchResultId;
  SequenceNumber sequenceNumber{};
};
struct RefreshCentralUnitRequest {
  SequenceNumber sequenceNumber{};
};
struct RefreshSearchResultRequest {
  std::vector<ParameterField> fields;
  bool readStatusBits = false;
  SearchResultId searchResultId;
  ModuleIdentifier module;
  bool runEnquiry = true;
  SequenceNumber sequenceNumber{};

  RefreshSearchResultRequest skip(std::size_t count) const;
};
struct FunctionTestStatusRequest {
  std::vector<ModuleEntry> modules;
  SequenceNumber sequenceNumber{};

  FunctionTestStatusRequest skip(std::size_t count) const;
};
struct ReadNq8ConfigRequest {
  SequenceNumber sequenceNumber{};

  // Reading resumes where the stored configuration says it stopped.
  ReadNq8ConfigRequest skip(std::size_t) const { return *this; }
};
struct StopStatusBitUpdatingRequest {
  SequenceNumber sequenceNumber{};
};
struct UpdateStatusBitUpdatingRequest {
  std::vector<ModuleEntry> modules;
  SequenceNumber sequenceNumber{};
};
struct StatusBitUpdatingRequest {
  std::vector<ModuleEntry> modules;
  int startIndex = 0;
  SequenceNumber sequenceNumber{};
};

// The user ends the app without waiting any longer: the bus is closed once
// the exchange under way has ended, so a write sequence stops before its next
// exchange. Taken at once, never queued.
struct CloseBusNowRequest {
  SequenceNumber sequenceNumber{};
};

using ZelkLoopRequestBody =
    std::variant<DisconnectionRequest, ClearSearchResultDependantRequests, StartGlobalFunctionTestRequest,
                 ResetAllDetectorsRequest, ChangeIpAddressRequest, ReadCentralUnitInfoRequest, StopSearchRequest,
                 SearchRequest, UploadCfgRequest, SetWatchdogRequest, StopSeqAddrRequest, SeqAddrRequest,
                 UpdateSeqAddrRequest, CloseAllDffsRequest, ModifyAddressRequest, ModuleExistsRequest,
                 OpenDffRequest, CloseDffRequest, StopReadingParamFieldRequest, ReadParamFieldRequest,
                 StopReversedIdentifyingRequest, StopIdentifyingRequest, IdentifyRequest, ResetSmokeDetectorRequest,
                 FunctionTestRequest, RefreshCentralUnitRequest, RefreshSearchResultRequest,
                 FunctionTestStatusRequest, ReadNq8ConfigRequest, StopStatusBitUpdatingRequest,
                 UpdateStatusBitUpdatingRequest, StatusBitUpdatingRequest, CloseBusNowRequest>;

// What a request class is: its name, priority (larger is served earlier), and
// the two flags.
struct RequestClass {
  std::string_view name;
  int priority;
  bool splitable;
  bool searchResultDependant;
};

// Any request. Equal to another with the same sequence number, whatever its
// class; the hash is the sequence number.
class ZelkLoopRequest {
 public:
  template <typename R>
    requires std::is_constructible_v<ZelkLoopRequestBody, R&&>
  ZelkLoopRequest(R&& request) : body_(std::forward<R>(request)) {}  // NOLINT: every request is a loop request

  std::int64_t sequenceNumber() const;
  const RequestClass& requestClass() const;
  QString className() const;
  int priority() const { return requestClass().priority; }
  bool splitable() const { return requestClass().splitable; }
  bool searchResultDependant() const { return requestClass().searchResultDependant; }

  // Negative when this request is served before the other, positive when
  // after, 0 only for the same priority and sequence number.
  int compareTo(const ZelkLoopRequest& other) const;

  // The remainder of a split request after `count` responses; a broken
  // invariant on any other request.
  ZelkLoopRequest skip(std::size_t count) const;

  template <typename R>
  const R* get_if() const {
    return std::get_if<R>(&body_);
  }
  template <typename R>
  bool is() const {
    return std::holds_alternative<R>(body_);
  }
  const ZelkLoopRequestBody& body() const { return body_; }

  friend bool operator==(const ZelkLoopRequest& a, const ZelkLoopRequest& b) {
    return a.sequenceNumber() == b.sequenceNumber();
  }

 private:
  ZelkLoopRequestBody body_;
};

// The class data of the request type at that place of ZelkLoopRequestBody.
const RequestClass& requestClassAt(std::size_t index);

template <typename R, std::size_t index = 0>
constexpr std::size_t requestIndexOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<index, ZelkLoopRequestBody>, R>) {
    return index;
  } else {
    return requestIndexOf<R, index + 1>();
  }
}

// The class data of a request type.
template <typename R>
const RequestClass& requestClassOf() {
  return requestClassAt(requestIndexOf<R>());
}

// --- responses ------------------------------------------------------------------

struct ZelkLoopError {
  QString error;
  QString stackTrace;
};
struct DisconnectedResponse {
  // Absent for an ordinary disconnection.
  std::optional<std::pair<ConnectionError, std::optional<ZelkCommunicationError>>> cause;
};
// An address the search could not ask: the bus never answered there, or
// said it is shorted, so the search ended at it and the results may be
// incomplete.
struct SearchUnasked {
  ModuleIdentifier module;
  ZelkCommunicationError error;
  friend bool operator==(const SearchUnasked&, const SearchUnasked&) = default;
};
struct FinishedSearchingResponse {
  std::optional<SearchUnasked> unasked;
};
struct SearchResultFoundResponse {
  SearchResult result;
};
struct SearchResultNotFoundResponse {
  ModuleIdentifier module;
};
struct EnquiryResponse {
  std::variant<ZelkCommunicationError, zelk_client::ExtendedTypeEnquiryParts> enquiry;
  SearchResultId searchResultId;
};
struct ReadParameterFieldResponse {
  SearchResultId searchResultId;
  ParameterField field;
  ParamFieldValue value;
};
struct StatusBitUpdateResponse {
  SearchResultId searchResultId;
  std::map<StatusBit, StatusBitValue> bits;
};
struct SeqAddrSearchResponse {
  ModuleIdentifier module;
  std::variant<ZelkCommunicationError, ModuleDevice> result;
};
struct ModuleAddressedResponse {
  SeqAddrInfo info;
};
// The last address a run of sequential addressing offered, and whether a
// module took it as far as the bus told.
struct SeqAddrOffer {
  enum class Taken { yes, no, unknown };
  GroupStation address;
  Taken taken = Taken::unknown;
};
struct SeqAddrFinishedResponse {
  std::optional<SeqAddrOffer> lastOffer{};
};
// Sequential addressing cannot reach the bus and offers nothing until it
// can: why (none once the bus answers again).
struct SeqAddrWaitingResponse {
  std::optional<ZelkCommunicationError> reason;
};
struct ModifyAddressResponse {
  ModifyAddressRequest request;
  ModuleIdentifier newModule;
  SearchResultId searchResultId;
  std::optional<ZelkCommunicationError> error;
  // Where a write or a restart whose outcome was not seen may have put the
  // module instead of `newModule`.
  std::optional<ModuleIdentifier> orAt{};
};
struct ModuleExistsResponse {
  ModuleExistsRequest request;
  std::variant<ZelkCommunicationError, bool> result;
};
struct StoppedIdentifyingResponse {
  SearchResultId searchResultId;
};
struct FailedFunctionTestResponse {
  SearchResultId searchResultId;
  FunctionTestError error;
};
struct FunctionTestStatusFinishedResponse {};
// One broadcast start of the global function test: the module type it is
// for, its group, and its error; none: it went out.
struct GlobalTestBroadcast {
  QString filter;
  int group = 0;
  std::optional<ZelkCommunicationError> error{};
};
struct FinishedStartingGlobalFunctionTestResponse {
  std::vector<GlobalTestBroadcast> broadcasts{};
};
struct ResetDetectorsProgressResponse {
  double progress = 0;
};
// An address whose detector the reset could not reach, or where it could
// not tell whether a detector in alarm is there.
struct DetectorNotReset {
  GroupStation address;
  ZelkCommunicationError error;
  friend bool operator==(const DetectorNotReset&, const DetectorNotReset&) = default;
};
struct FinishedResettingDetectorsResponse {
  std::vector<DetectorNotReset> notReset{};
  // The address it could not ask, where it ended: nothing from there on was
  // reset.
  std::optional<DetectorNotReset> endedAt{};
  // Where a close or a Disconnect stopped it before its later modules.
  std::optional<GroupStation> stoppedAt{};
  // The detectors it reset.
  std::vector<GroupStation> reset{};
};
struct WatchdogSetResponse {
  GroupStation module;
  std::variant<ZelkCommunicationError, std::int64_t> value;
  ZelkDeviceType deviceType;
};
struct SetWatchdogProgressResponse {
  double progress = 0;
  int watchdogsSet = 0;
};
struct SetWatchdogFailedResponse {
  // Absent when the central unit's own watchdog failed.
  std::optional<GroupStation> module;
  // Absent when the write was answered but reported as not done.
  std::optional<ZelkCommunicationError> error;
  // The modules that took the new watchdog, and those that hold their old
  // one: scanned and not yet written, or refused by a closed bus.
  std::vector<GroupStation> written{};
  std::vector<GroupStation> unwritten{};
  // The failed exchange wrote the watchdog: the unit may hold either value.
  bool failedWrite = false;
  // The central unit's own watchdog was not written.
  bool centralUnwritten = false;
};
struct SetWatchdogFinishedResponse {};
struct CentralUnitInfoResponse {
  CentralUnitInfo info;
  bool scanning = false;
};
struct CentralUnitStatusResponse {
  std::map<CentralUnitField, bool> status;
};
struct Nq8ConfigUpdateResponse {
  std::optional<Nq8Config> config;
};
struct ChangeIpAddressFinishedResponse {
  QString newIpAddress;
};
// What the central unit was last seen to hold in the EEPROM parameters an
// IP change touched (0, and 8 to 11: the four numbers of its address): none
// where a write got no answer, so either value may be there.
using HeldParameters = std::map<int, std::optional<std::uint16_t>>;

struct ChangeIpAddressFailedResponse {
  ChangeIpAddressError error;
  std::optional<QString> ipAddress;
  // The EEPROM parameters whose old value could not be confirmed after the
  // failure: the unit may hold a mix of old and new there.
  std::vector<int> unconfirmedWriteBacks{};
  // What the change left; the restart was not sent.
  HeldParameters held{};
};
struct UploadCfgFinishedResponse {
  // The unit written to; none for an upload that said nothing of it.
  std::optional<CfgTarget> target{};
  // Its window went with zelk-studio, which stopped or was lost while the
  // upload ran: part of the file may not have been written.
  bool cut = false;
};
struct DffErrorResponse {
  DffError error;
  DffId dffId;
  std::optional<DffParts> parts;
};
struct DffClosedResponse {
  DffId dffId;
};
struct CloseAllDffsFinishedResponse {};

using ZelkLoopResponse =
    std::variant<ZelkLoopError, DisconnectedResponse, FinishedSearchingResponse, SearchResultFoundResponse,
                 SearchResultNotFoundResponse, EnquiryResponse, ReadParameterFieldResponse, StatusBitUpdateResponse,
                 SeqAddrSearchResponse, ModuleAddressedResponse, SeqAddrFinishedResponse, SeqAddrWaitingResponse,
                 ModifyAddressResponse,
                 ModuleExistsResponse, StoppedIdentifyingResponse, FailedFunctionTestResponse,
                 FunctionTestStatusFinishedResponse, FinishedStartingGlobalFunctionTestResponse,
                 ResetDetectorsProgressResponse, FinishedResettingDetectorsResponse, WatchdogSetResponse,
                 SetWatchdogProgressResponse, SetWatchdogFailedResponse, SetWatchdogFinishedResponse,
                 CentralUnitInfoResponse, CentralUnitStatusResponse, Nq8ConfigUpdateResponse,
                 ChangeIpAddressFinishedResponse, ChangeIpAddressFailedResponse, UploadCfgFinishedResponse,
                 DffErrorResponse, DffClosedResponse, CloseAllDffsFinishedResponse>;

QString className(const ZelkLoopResponse& response);

// --- ports and the start argument --------------------------------------------

// What may arrive on a loop worker's request port: requests, and by mistake
// anything else the controller handles, which the worker refuses.
using ZelkLoopInbound = std::variant<ZelkLoopRequest, ZelkLoopResponse>;
using ZelkLoopRequestPort = MessagePort<ZelkLoopInbound>;

// The worker's first message: where the controller sends requests, and the
// side of the worker's studio channel that the studio link joins.
struct ZelkLoopHandshake {
  ZelkLoopRequestPort requestPort;
  zelk_studio_messages::ZelkStudioChannelEnd studioPort;
};

using ZelkLoopReply = std::variant<ZelkLoopHandshake, ZelkLoopResponse>;
using ZelkLoopReplyPort = MessagePort<ZelkLoopReply>;

struct ZelkLoopConfig {
  ZelkLoopReplyPort replyPort;
  zelk_client::ZelkConnectionConfig connection;
  QString logDirectory;
  // Host and port of the API server joined by a colon.
  QString serverAddress;
  QString authToken;
  std::vector<int> centralAddressScanOrder;
};

}  // namespace smoke_manager::zelk_loop_messages

template <>
struct std::hash<smoke_manager::zelk_loop_messages::ZelkLoopRequest> {
  std::size_t operator()(const smoke_manager::zelk_loop_messages::ZelkLoopRequest& request) const {
    return std::hash<std::int64_t>{}(request.sequenceNumber());
  }
};
