#include "zelk/zelk_loop_messages.hpp"

#include <array>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager::zelk_loop_messages {

std::int64_t nextSequenceNumber() {
  thread_local std::int64_t counter = firstSequenceNumber;
  const std::int64_t number = counter;
  counter += 2;
  return number;
}

namespace {

// name, priority, split, search; in the order of ZelkLoopRequestBody.
constexpr std::array<RequestClass, std::variant_size_v<ZelkLoopRequestBody>> requestClasses{{
    {"DisconnectionRequest", 200, false, false},
    {"ClearSearchResultDependantRequests", 150, false, false},
    {"StartGlobalFunctionTestRequest", 130, false, false},
    {"ResetAllDetectorsRequest", 130, false, false},
    {"ChangeIpAddressRequest", 120, false, false},
    {"ReadCentralUnitInfoRequest", 120, false, false},
    {"StopSearchRequest", 101, false, false},
    {"SearchRequest", 100, false, false},
    {"UploadCfgRequest", 100, false, false},
    {"SetWatchdogRequest", 100, false, false},
    {"StopSeqAddrRequest", 96, false, false},
    {"SeqAddrRequest", 95, false, false},
    {"UpdateSeqAddrRequest", 94, false, false},
    {"CloseAllDffsRequest", 51, false, true},
    {"ModifyAddressRequest", 50, false, true},
    {"ModuleExistsRequest", 50, false, false},
    {"OpenDffRequest", 50, false, true},
    {"CloseDffRequest", 50, false, true},
    {"StopReadingParamFieldRequest", 41, false, true},
    {"ReadParamFieldRequest", 40, true, true},
    {"StopReversedIdentifyingRequest", 32, false, true},
    {"StopIdentifyingRequest", 31, false, true},
    {"IdentifyRequest", 30, false, true},
    {"ResetSmokeDetectorRequest", 23, false, false},
    {"FunctionTestRequest", 22, false, true},
    {"RefreshCentralUnitRequest", 20, false, false},
    {"RefreshSearchResultRequest", 20, true, true},
    {"FunctionTestStatusRequest", 14, true, true},
    {"ReadNq8ConfigRequest", 13, true, false},
    {"StopStatusBitUpdatingRequest", 12, false, true},
    {"UpdateStatusBitUpdatingRequest", 11, false, true},
    {"StatusBitUpdatingRequest", 10, false, true},
    {"CloseBusNowRequest", 200, false, false},
}};

std::vector<ModuleEntry> after(const std::vector<ModuleEntry>& modules, std::size_t count) {
  if (count >= modules.size()) return {};
  return {modules.begin() + static_cast<std::ptrdiff_t>(count), modules.end()};
}

}  // namespace

const RequestClass& requestClassAt(std::size_t index) { return requestClasses.at(index); }

std::int64_t ZelkLoopRequest::sequenceNumber() const {
  return std::visit([](const auto& request) { return request.sequenceNumber.value; }, body_);
}

const RequestClass& ZelkLoopRequest::requestClass() const { return requestClasses[body_.index()]; }

QString ZelkLoopRequest::className() const {
  const std::string_view name = requestClass().name;
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

int ZelkLoopRequest::compareTo(const ZelkLoopRequest& other) const {
  if (priority() != other.priority()) return other.priority() - priority();
  const std::int64_t difference = sequenceNumber() - other.sequenceNumber();
  return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

ZelkLoopRequest ZelkLoopRequest::skip(std::size_t count) const {
  return std::visit(
      [&](const auto& request) -> ZelkLoopRequest {
        using R = std::decay_t<decltype(request)>;
        if constexpr (requires { request.skip(count); }) {
          return request.skip(count);
        } else {
          throw zelk_client::InternalError("skip of a request that is not split: " + std::string{requestClassOf<R>().name});
        }
      },
      body_);
}

ReadParamFieldRequest ReadParamFieldRequest::skip(std::size_t count) const {
  return ReadParamFieldRequest{field, after(modules, count)};
}

FunctionTestStatusRequest FunctionTestStatusRequest::skip(std::size_t count) const {
  // The series ends with one response more than it has modules, so the
  // count may pass the list by one.
  return FunctionTestStatusRequest{after(modules, count)};
}

RefreshSearchResultRequest RefreshSearchResultRequest::skip(std::size_t count) const {
  if (count == 0) return *this;
  bool enquiry = runEnquiry;
  if (enquiry) {
    enquiry = false;
    --count;
  }
  std::vector<ParameterField> left;
  if (count < fields.size()) left.assign(fields.begin() + static_cast<std::ptrdiff_t>(count), fields.end());
  const bool statusBits = readStatusBits && count <= fields.size();
  return RefreshSearchResultRequest{left, statusBits, searchResultId, module, enquiry};
}

QString className(const ZelkLoopResponse& response) {
  static constexpr std::array<const char*, std::variant_size_v<ZelkLoopResponse>> names{
      "ZelkLoopError",
      "DisconnectedResponse",
      "FinishedSearchingResponse",
      "SearchResultFoundResponse",
      "SearchResultNotFoundResponse",
      "EnquiryResponse",
      "ReadParameterFieldResponse",
      "StatusBitUpdateResponse",
      "SeqAddrSearchResponse",
      "ModuleAddressedResponse",
      "SeqAddrFinishedResponse",
      "SeqAddrWaitingResponse",
      "ModifyAddressResponse",
      "ModuleExistsResponse",
      "StoppedIdentifyingResponse",
      "FailedFunctionTestResponse",
      "FunctionTestStatusFinishedResponse",
      "FinishedStartingGlobalFunctionTestResponse",
      "ResetDetectorsProgressResponse",
      "FinishedResettingDetectorsResponse",
      "WatchdogSetResponse",
      "SetWatchdogProgressResponse",
      "SetWatchdogFailedResponse",
      "SetWatchdogFinishedResponse",
      "CentralUnitInfoResponse",
      "CentralUnitStatusResponse",
      "Nq8ConfigUpdateResponse",
      "ChangeIpAddressFinishedResponse",
      "ChangeIpAddressFailedResponse",
      "UploadCfgFinishedResponse",
      "DffErrorResponse",
      "DffClosedResponse",
      "CloseAllDffsFinishedResponse",
  };
  return QString::fromLatin1(names.at(response.index()));
}

}  // namespace smoke_manager::zelk_loop_messages
