// What a close that waits for a write says it left, from the bus worker's
// answers: only a unit neither as it was nor as asked, one whose write was
// not seen taken, or a sequence the user stopped before it had ended, is left
// unfinished.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "zelk/closing_write.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
using Kind = ClosingWrite::Kind;

// Module 00:02 asked to move to 61:09, answering at `at`.
lm::ZelkLoopResponse movedTo(int group, int station) {
  // The identifier takes the station first, so this is 0:2; the last two values are the station
  // and group asked for, 9 and 61.
  const lm::ModifyAddressRequest asked{ModuleIdentifier(2, 0), SearchResultId::create(), 9, 61};
  // The error is the same for each address passed in. What is said therefore depends on where the
  // module answers: nothing at 0:2, where it began, or at 61:09, where it was to go, but a message
  // at 61:02, with the group moved and the station not.
  return lm::ModifyAddressResponse{asked, ModuleIdentifier(station, group), asked.searchResultId,
                                   ZelkCommunicationError::disconnected};
}

// Pairs each EEPROM word with the value it was left holding. An empty set means everything was
// written back, and nothing is said. A word without a value is a write that got no answer and
// shows as "?": 127, none, 0 and 122 in words 8 to 11 read as 127.?.0.122.
lm::ZelkLoopResponse ipFailed(lm::HeldParameters held) {
  return lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::communication, std::nullopt, {}, std::move(held)};
}

// One closing write: what was running, whether the user cut it short, what the bus worker
// answered, and the message expected in the end.
struct Case {
  const char* name;
  // Decides how answers, or their absence, are judged. Stopped with no answer at all, an IP change
  // or a detector reset is reported as stopped before its end, while a CFG upload says nothing
  // here.
  Kind kind;
  // Can change the verdict on the very same answer: a sequential addressing that finished without
  // an offer is reported as unfinished when it was forced, and passes silently when it was not.
  bool forced;
  // Sent in this order after the stop, if there was one. A forced row that still gets a plain
  // finished answer is a write that ended before the stop took hold, so nothing is reported.
  std::vector<lm::ZelkLoopResponse> answers;
  // The start of what is said, none for nothing left unfinished.
  std::optional<QString> said;
};

// In a watchdog failure the first list holds modules with the new value, the second those with the
// old one. The first flag means the write to the named unit got no answer, so it may hold either;
// with no module named, that unit is the central unit. The second flag means the central unit
// still has its old value. So {0, 4} with lists {0, 2} and {0, 6} and both flags set reads: new in
// 00:02, old in 00:06 and the central unit, either in 00:04. If no module took the new value, the
// message says that nothing was written.
TEST(ClosingWrite, SaysWhatAWriteLeftOnlyWhenAUnitOrTheSequenceWasLeftUnfinished) {
  // A function test is judged for each type and group by its error. None means started,
  // disconnected means not started, and a network or server error means it may have started, as no
  // answer came. GZ4 can therefore be started in group 0 and uncertain in group 64. A detector
  // reset is unfinished if it names failed detectors or the module where it stopped; a stop at 0:5
  // is told as "from [00:05] on", next to the list of those already reset.
  const Case cases[] = {
      {"IP change ended whole", Kind::ipChange, false, {lm::ChangeIpAddressFinishedResponse{"127.1.2.6"}}, {}},
      {"IP change failed, written back", Kind::ipChange, false, {ipFailed({})}, {}},
      {"IP change failed, left mixed", Kind::ipChange, false,
       {ipFailed({{0, 0x8800}, {8, 127}, {9, std::nullopt}, {10, 0}, {11, 122}})},
       QString("The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in "
               "EEPROM 8 to 11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the "
               "old or the new value.")},
      // Its first word counts: the later answers are of nothing it waits for.
      {"IP change, a later answer", Kind::ipChange, false,
       {lm::ChangeIpAddressFinishedResponse{"127.1.2.6"}, ipFailed({{0, 0x8800}})}, {}},
      {"IP change stopped, no answer yet", Kind::ipChange, true, {},
       QString("The IP address change was stopped before it had ended")},
      {"IP change stopped at its last write", Kind::ipChange, true, {lm::ChangeIpAddressFinishedResponse{"127.1.2.6"}},
       {}},
      {"address change as it was", Kind::addressChange, true, {movedTo(0, 2)}, {}},
      {"address change as asked", Kind::addressChange, false, {movedTo(61, 9)}, {}},
      {"address change on the way", Kind::addressChange, false, {movedTo(61, 2)},
       QString("The address change was left unfinished: module 00:02 now answers at 61:02 (61:09 was asked).")},
      // Its last write was not seen answered: either address may hold it,
      // the one it came from among them.
      {"address change cut at a write", Kind::addressChange, false,
       {lm::ModifyAddressResponse{{ModuleIdentifier(2, 0), SearchResultId::create(), 9, 61}, ModuleIdentifier(2, 0),
                                  SearchResultId::create(), ZelkCommunicationError::zelkServerError,
                                  ModuleIdentifier(2, 61)}},
       QString("The address change was left unfinished: module 00:02 answers at 00:02 or at 61:02, which could not "
               "be seen (61:09 was asked). Search for it before using it.")},
      {"watchdogs not stopped", Kind::watchdogs, false,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, ZelkCommunicationError::silent}}, {}},
      // 0:4 answered its write without taking it, after 0:2 had taken its own.
      {"watchdogs refused by a module", Kind::watchdogs, false,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, std::nullopt, {{0, 2}}, {{0, 4}}, false, true}},
       QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by "
               "[00:04] and the central unit.")},
      // Its next write refused by the closed bus: 0:4 keeps its old value.
      {"watchdogs stopped", Kind::watchdogs, true,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, ZelkCommunicationError::disconnected, {{0, 2}}, {{0, 4}},
                                      false, true}},
       QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by "
               "[00:04] and the central unit.")},
      {"watchdogs stopped at a write with no answer", Kind::watchdogs, true,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, ZelkCommunicationError::networkError, {{0, 2}}, {{0, 6}},
                                      true, true}},
       QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by "
               "[00:06] and the central unit; [00:04] may hold either, as its write got no answer.")},
      {"watchdogs stopped at the central unit", Kind::watchdogs, true,
       {lm::SetWatchdogFailedResponse{std::nullopt, ZelkCommunicationError::networkError, {{0, 2}}, {}, true, false}},
       QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the central unit may "
               "hold either, as its write got no answer.")},
      {"watchdogs stopped in the scan", Kind::watchdogs, true,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 9}, ZelkCommunicationError::disconnected, {}, {{0, 2}}, false,
                                      true}},
       QString("Setting the watchdogs was left unfinished before it had written any: every module and the central "
               "unit keep their old watchdog.")},
      {"watchdogs ended before the stop took", Kind::watchdogs, true, {lm::SetWatchdogFinishedResponse{}}, {}},
      {"detector reset stopped", Kind::detectorReset, true, {},
       QString("The detector reset was stopped before it had ended")},
      {"detector reset ended", Kind::detectorReset, true, {lm::FinishedResettingDetectorsResponse{}}, {}},
      // The close stops it before its later modules.
      {"detector reset stopped by the close", Kind::detectorReset, false,
       {lm::FinishedResettingDetectorsResponse{{}, {}, GroupStation{0, 5}, {{0, 2}}}},
       QString("The detector reset was left unfinished: it reset [00:02]; smoke detectors not reset: from [00:05] on "
               "(the reset stopped there, before its later modules). They may still be in alarm.")},
      {"detector reset that named a detector", Kind::detectorReset, false,
       {lm::FinishedResettingDetectorsResponse{{{{0, 3}, ZelkCommunicationError::invalidReply}}, {}, {}, {}}},
       QString("The detector reset was left unfinished: it reset no detector; smoke detectors not reset: [00:03] "
               "(Invalid module reply). They may still be in alarm.")},
      {"function test started everywhere", Kind::globalFunctionTest, true,
       {lm::FinishedStartingGlobalFunctionTestResponse{}}, {}},
      // Cut by its gateway, not by the user: the types it had not reached.
      {"function test cut", Kind::globalFunctionTest, false,
       {lm::FinishedStartingGlobalFunctionTestResponse{{{"GZ4", 0, std::nullopt},
                                                        {"GZ4", 64, ZelkCommunicationError::zelkServerError},
                                                        {"GZ5", 0, ZelkCommunicationError::disconnected}}}},
       QString("The start of the function test was left unfinished: the modules of type GZ4 (group 0) were started; "
               "those of type GZ5 (group 0) were not; those of type GZ4 (group 64) may or may not have been, as their "
               "start got no answer.")},
      {"function test stopped", Kind::globalFunctionTest, true,
       {lm::FinishedStartingGlobalFunctionTestResponse{{{"GZ4", 0, std::nullopt},
                                                        {"GZ4", 64, ZelkCommunicationError::networkError},
                                                        {"GZ5", 0, ZelkCommunicationError::disconnected},
                                                        {"GZ6", 64, ZelkCommunicationError::disconnected}}}},
       QString("The start of the function test was left unfinished: the modules of type GZ4 (group 0) were started; "
               "those of type GZ5 (group 0) and GZ6 (group 64) were not; those of type GZ4 (group 64) may or may not "
               "have been, as their start got no answer.")},
      {"sequential addressing stopped before an offer", Kind::seqAddr, true, {lm::SeqAddrFinishedResponse{}},
       QString("Sequential addressing was left unfinished before it offered an address: every module keeps its "
               "address.")},
      {"sequential addressing stopped at an offer not seen taken", Kind::seqAddr, true,
       {lm::SeqAddrFinishedResponse{lm::SeqAddrOffer{{0, 12}, lm::SeqAddrOffer::Taken::unknown}}},
       QString("Sequential addressing was left unfinished: 00:12 was offered last, and whether a module took it "
               "could not be seen; the module pressed then holds 00:12 or its old address.")},
      {"sequential addressing not stopped", Kind::seqAddr, false, {lm::SeqAddrFinishedResponse{}}, {}},
      // Its gateway went while an offer was out.
      {"sequential addressing cut at an offer", Kind::seqAddr, false,
       {lm::SeqAddrFinishedResponse{lm::SeqAddrOffer{{0, 10}, lm::SeqAddrOffer::Taken::unknown}}},
       QString("Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it "
               "could not be seen")},
      {"sequential addressing cut after an offer taken", Kind::seqAddr, false,
       {lm::SeqAddrFinishedResponse{lm::SeqAddrOffer{{0, 10}, lm::SeqAddrOffer::Taken::yes}}}, {}},
      {"CFG upload", Kind::cfgUpload, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh ports for each case keep the answers of one row from reaching the next. They are
    // declared before the ClosingWrite and so outlive it.
    lm::ZelkLoopRequestPort requests;
    lm::ZelkLoopReplyPort replies;
    std::vector<QString> asked;
    auto subscription = requests.listen([&](lm::ZelkLoopInbound inbound) {
      // Records requests by class name and passes over other inbound messages, so the check at the
      // end sees exactly what the close asked of the bus worker.
      if (const auto* request = std::get_if<lm::ZelkLoopRequest>(&inbound)) asked.push_back(request->className());
    });
    // Must exist before the first answer is sent, since it learns how the write ended from the
    // reply port. It also works without a logger.
    ClosingWrite closing({.kind = c.kind,
                          .centralUnit = QStringLiteral("the central unit at 127.0.0.122"),
                          .requests = requests,
                          .replies = replies,
                          .logger = nullptr});
    // Comes before the answers, as a user stops a write that is still running. What follows is the
    // worker's word on how far it got.
    if (c.forced) closing.forceEnd();
    for (const auto& answer : c.answers) replies.send(lm::ZelkLoopReply{answer});
    // Lets anything still queued in the event loop arrive before the result is read.
    QCoreApplication::processEvents();
    if (c.said) {
      // Fatal, because the next line dereferences the message; a failure here also ends the
      // remaining cases.
      ASSERT_TRUE(closing.leftUnfinished());
      // Compares the start only, so a row may leave out the advice that follows. The full text is
      // printed on a mismatch.
      EXPECT_TRUE(closing.leftUnfinished()->startsWith(*c.said)) << closing.leftUnfinished()->toStdString();
    } else {
      // Comparing text instead of testing for absence makes a failure show the message that should
      // not have been there.
      EXPECT_EQ(closing.leftUnfinished().value_or("(none)").toStdString(), "(none)");
    }
    // A forced end closes the bus of a write the bus worker makes itself.
    const bool closesTheBus = c.forced && c.kind != Kind::cfgUpload;
    // A forced end sends exactly one request. A close that simply waits sends none, and neither
    // does a stopped CFG upload, so an unexpected request fails the case as well as a missing one.
    EXPECT_EQ(asked, closesTheBus ? std::vector<QString>{"CloseBusNowRequest"} : std::vector<QString>{});
  }
}

}  // namespace
}  // namespace smoke_manager
