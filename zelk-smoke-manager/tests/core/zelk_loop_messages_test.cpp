/*
 * Pins down how loop requests are ranked, numbered, compared and cut, without running a real
 * worker or a bus. A request body takes a sequence number when it is made, from a counter that
 * each thread starts afresh, and copies keep it. ZelkLoopRequest wraps any of the bodies and
 * orders them by priority first and by that number second, while equality looks at the number
 * alone. When part of a splitable request has been served, skip gives the request for what
 * remains, which then takes its place in the same order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "zelk/zelk_loop_messages.hpp"

namespace smoke_manager::zelk_loop_messages {
namespace {

// The station comes first and the group second.
ModuleIdentifier module(int station, int group = 1) { return ModuleIdentifier(station, group); }

// Stations 1 to count in ascending order, so index 4 holds station 5; each entry gets its own
// search result id.
std::vector<ModuleEntry> entries(int count) {
  std::vector<ModuleEntry> made;
  for (int i = 1; i <= count; ++i) made.emplace_back(module(i), SearchResultId::create());
  return made;
}

// Higher priorities are served first. The stop requests rank above the work they stop, for example
// 101 against 100 for the search and 12 against 10 for status bits, so a stop overtakes work that
// is still queued. The last two columns are the splitable flag and the search result dependence.
TEST(ZelkLoopMessages, EveryRequestClassHasItsPriorityAndFlags) {
  const DffId dff = DffId::create();
  const SearchResultId id = SearchResultId::create();
  struct Case {
    ZelkLoopRequest request;
    const char* name;
    int priority;
    bool split;
    bool search;
  } cases[] = {
      {DisconnectionRequest{}, "DisconnectionRequest", 200, false, false},
      {ClearSearchResultDependantRequests{}, "ClearSearchResultDependantRequests", 150, false, false},
      {StartGlobalFunctionTestRequest{}, "StartGlobalFunctionTestRequest", 130, false, false},
      {ResetAllDetectorsRequest{}, "ResetAllDetectorsRequest", 130, false, false},
      {ChangeIpAddressRequest{"127.0.0.9"}, "ChangeIpAddressRequest", 120, false, false},
      {ReadCentralUnitInfoRequest{}, "ReadCentralUnitInfoRequest", 120, false, false},
      {StopSearchRequest{}, "StopSearchRequest", 101, false, false},
      {SearchRequest{0, 1, 63, 63, {}, true, false}, "SearchRequest", 100, false, false},
      {UploadCfgRequest{CurrentCentralUnit{}, "/a.cfg"}, "UploadCfgRequest", 100, false, false},
      {SetWatchdogRequest{30}, "SetWatchdogRequest", 100, false, false},
      {StopSeqAddrRequest{}, "StopSeqAddrRequest", 96, false, false},
      {SeqAddrRequest{{1, 1}}, "SeqAddrRequest", 95, false, false},
      {UpdateSeqAddrRequest{{1, 2}}, "UpdateSeqAddrRequest", 94, false, false},
      {CloseAllDffsRequest{}, "CloseAllDffsRequest", 51, false, true},
      {ModifyAddressRequest{module(1), id, 2, std::nullopt}, "ModifyAddressRequest", 50, false, true},
      {ModuleExistsRequest{module(1)}, "ModuleExistsRequest", 50, false, false},
      {OpenDffRequest{dff, {}, {}, {}, {}, CurrentCentralUnit{}}, "OpenDffRequest", 50, false, true},
      {CloseDffRequest{dff}, "CloseDffRequest", 50, false, true},
      {StopReadingParamFieldRequest{ParameterField::plc}, "StopReadingParamFieldRequest", 41, false, true},
      {ReadParamFieldRequest{ParameterField::plc, {}}, "ReadParamFieldRequest", 40, true, true},
      {StopReversedIdentifyingRequest{module(1)}, "StopReversedIdentifyingRequest", 32, false, true},
      {StopIdentifyingRequest{}, "StopIdentifyingRequest", 31, false, true},
      {IdentifyRequest{module(1), id}, "IdentifyRequest", 30, false, true},
      {ResetSmokeDetectorRequest{module(1)}, "ResetSmokeDetectorRequest", 23, false, false},
      {FunctionTestRequest{module(1), id}, "FunctionTestRequest", 22, false, true},
      {RefreshCentralUnitRequest{}, "RefreshCentralUnitRequest", 20, false, false},
      {RefreshSearchResultRequest{{}, false, id, module(1)}, "RefreshSearchResultRequest", 20, true, true},
      {FunctionTestStatusRequest{{}}, "FunctionTestStatusRequest", 14, true, true},
      {ReadNq8ConfigRequest{}, "ReadNq8ConfigRequest", 13, true, false},
      {StopStatusBitUpdatingRequest{}, "StopStatusBitUpdatingRequest", 12, false, true},
      {UpdateStatusBitUpdatingRequest{{}}, "UpdateStatusBitUpdatingRequest", 11, false, true},
      {StatusBitUpdatingRequest{{}}, "StatusBitUpdatingRequest", 10, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.className().toStdString(), c.name);
    EXPECT_EQ(c.request.priority(), c.priority);
    EXPECT_EQ(c.request.splitable(), c.split);
    EXPECT_EQ(c.request.searchResultDependant(), c.search);
  }
}

TEST(ZelkLoopMessages, ServesByPriorityThenBySequenceNumber) {
  // The order of these declarations is part of the test, since each line takes the next sequence
  // number.
  const ZelkLoopRequest firstSearch = SearchRequest{};
  const ZelkLoopRequest secondSearch = SearchRequest{};
  const ZelkLoopRequest watchdog = SetWatchdogRequest{10};
  const ZelkLoopRequest stopSearch = StopSearchRequest{};
  const ZelkLoopRequest statusBits = StatusBitUpdatingRequest{{}};
  const ZelkLoopRequest stopStatusBits = StopStatusBitUpdatingRequest{};
  const ZelkLoopRequest refresh = RefreshCentralUnitRequest{};
  // Negative: the first one is served before the second.
  EXPECT_LT(firstSearch.compareTo(secondSearch), 0);
  EXPECT_GT(secondSearch.compareTo(firstSearch), 0);
  // Different classes with the same priority of 100: the earlier number wins.
  EXPECT_LT(secondSearch.compareTo(watchdog), 0);
  // Made later than the search but served before it, because priority 101 outranks 100 before any
  // number is looked at.
  EXPECT_LT(stopSearch.compareTo(firstSearch), 0);
  EXPECT_LT(stopStatusBits.compareTo(statusBits), 0);
  EXPECT_LT(refresh.compareTo(statusBits), 0);
  EXPECT_EQ(firstSearch.compareTo(firstSearch), 0);

  // Equal by number alone, whatever the class and the order.
  StopSearchRequest stop;
  // Both bodies get one shared number, taken from a temporary request, while their priorities stay
  // 101 and 100.
  stop.sequenceNumber = SearchRequest{}.sequenceNumber;
  SearchRequest search;
  search.sequenceNumber = stop.sequenceNumber;
  const ZelkLoopRequest a = stop;
  const ZelkLoopRequest b = search;
  EXPECT_EQ(a, b);
  // Comparing and equality disagree here on purpose: the priorities differ, so a zero result from
  // compareTo must not be taken to mean the same as ==. The hash has to follow ==, or equal
  // requests would be missed in a hashed container.
  EXPECT_NE(a.compareTo(b), 0);
  EXPECT_EQ(std::hash<ZelkLoopRequest>{}(a), std::hash<ZelkLoopRequest>{}(b));
  EXPECT_NE(firstSearch, secondSearch);
}

TEST(ZelkLoopMessages, EachWorkerCountsFromTheSameStartInStepsOfTwo) {
  std::vector<std::int64_t> numbers[2];
  for (auto& list : numbers) {
    // A new thread for each list, joined before the next begins. Had the counter been shared by
    // all threads, the second list would go on where the first stopped instead of repeating it.
    std::thread worker([&list] {
      for (int i = 0; i < 3; ++i) list.push_back(ZelkLoopRequest(StopSearchRequest{}).sequenceNumber());
    });
    worker.join();
  }
  EXPECT_EQ(numbers[0], (std::vector<std::int64_t>{firstSequenceNumber, firstSequenceNumber + 2,
                                                    firstSequenceNumber + 4}));
  // Sequence numbers are therefore unique within one thread only, not across workers.
  EXPECT_EQ(numbers[1], numbers[0]);
}

TEST(ZelkLoopMessages, CopiesKeepTheSequenceNumber) {
  const ModuleExistsRequest request{module(3)};
  const ModuleExistsResponse response{request, true};
  // A response carries a copy of its request; because the number is copied too, the receiver can
  // match the answer to what it sent.
  EXPECT_EQ(ZelkLoopRequest(response.request), ZelkLoopRequest(request));
}

TEST(ZelkLoopMessages, SkipOfARefreshDropsWhatWasSent) {
  // Four steps in all: the enquiry, the two fields in their order, then the status bits. A count
  // of 2 thus drops the enquiry and watchdog and leaves plc with the status bits; a count of 4
  // leaves nothing to do.
  const RefreshSearchResultRequest refresh{
      {ParameterField::watchdog, ParameterField::plc}, true, SearchResultId::create(), module(4)};
  struct Case {
    std::size_t count;
    bool sameNumber;
    bool runEnquiry;
    std::vector<ParameterField> fields;
    bool readStatusBits;
  } cases[] = {
      {0, true, true, {ParameterField::watchdog, ParameterField::plc}, true},
      {1, false, false, {ParameterField::watchdog, ParameterField::plc}, true},
      {2, false, false, {ParameterField::plc}, true},
      {3, false, false, {}, true},
      {4, false, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const ZelkLoopRequest rest = ZelkLoopRequest(refresh).skip(c.count);
    const auto* left = rest.get_if<RefreshSearchResultRequest>();
    ASSERT_NE(left, nullptr);
    // Only a count of 0 keeps the number; a real remainder is a new request with a new one.
    EXPECT_EQ(left->sequenceNumber.value == refresh.sequenceNumber.value, c.sameNumber);
    EXPECT_EQ(left->runEnquiry, c.runEnquiry);
    EXPECT_EQ(left->fields, c.fields);
    EXPECT_EQ(left->readStatusBits, c.readStatusBits);
    EXPECT_EQ(left->searchResultId, refresh.searchResultId);
    EXPECT_EQ(left->module, refresh.module);
  }
}

TEST(ZelkLoopMessages, SkipOfTheModuleListsStartsAfterTheSentEntries) {
  const auto ten = entries(10);
  const ReadParamFieldRequest read{ParameterField::fwVersion, ten};
  // Unlike the refresh, this request takes a new number even when nothing is skipped.
  const auto whole = read.skip(0);
  EXPECT_EQ(whole.modules.size(), 10u);
  EXPECT_NE(whole.sequenceNumber.value, read.sequenceNumber.value);
  // Four of ten entries are dropped, leaving six that begin with index 4, and the field to read is
  // kept.
  const auto rest = read.skip(4);
  ASSERT_EQ(rest.modules.size(), 6u);
  EXPECT_EQ(rest.modules.front().first, ten[4].first);
  EXPECT_EQ(rest.field, ParameterField::fwVersion);
  EXPECT_NE(rest.sequenceNumber.value, read.sequenceNumber.value);

  // Three status responses and the finished one.
  const FunctionTestStatusRequest status{entries(3)};
  // The count may exceed the list by one, because the finished response is counted too; the result
  // has to be an empty list, not a read past its end.
  EXPECT_TRUE(status.skip(4).modules.empty());
  EXPECT_EQ(status.skip(1).modules.size(), 2u);

  const ReadNq8ConfigRequest nq8;
  // Splitable, yet without a list to shorten: skip gives back a request with the same number.
  EXPECT_EQ(ZelkLoopRequest(nq8).skip(3), ZelkLoopRequest(nq8));
  // A search is not splitable, so asking for its remainder throws.
  EXPECT_THROW(ZelkLoopRequest(SearchRequest{}).skip(1), zelk_client::InternalError);
}

TEST(ZelkLoopMessages, AWorkerMadeRemainderCanComeBeforeAnEarlierControllerRequest) {
  // The controller's counter has run ahead; the worker's own counter gives
  // its remainder a smaller number, and it is served first.
  for (int i = 0; i < 10; ++i) (void)ZelkLoopRequest(StopSearchRequest{});
  // Has priority 20, the same as the refresh made in the thread below, so the sequence number
  // alone decides. The ten requests before it have already used up twenty counts of this thread's
  // counter.
  const ZelkLoopRequest controllerRefresh = RefreshCentralUnitRequest{};
  std::optional<ZelkLoopRequest> remainder;
  std::thread worker([&] {
    remainder = ZelkLoopRequest(RefreshSearchResultRequest{{ParameterField::plc}, false, SearchResultId::create(),
                                                           module(2), false})
                    .skip(1);
  });
  // The join is what makes it valid to read remainder from this thread.
  worker.join();
  EXPECT_LT(remainder->compareTo(controllerRefresh), 0);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop_messages
