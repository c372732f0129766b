// What a close that waits for a write says it left, from the bus worker's
// answers: only a unit neither as it was nor as asked, or a sequence the
// user stopped before it had ended, is left unfinished.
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
  const lm::ModifyAddressRequest asked{ModuleIdentifier(2, 0), SearchResultId::create(), 9, 61};
  return lm::ModifyAddressResponse{asked, ModuleIdentifier(station, group), asked.searchResultId,
                                   ZelkCommunicationError::disconnected};
}

lm::ZelkLoopResponse ipFailed(lm::HeldParameters held) {
  return lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::communication, std::nullopt, {}, std::move(held)};
}

struct Case {
  const char* name;
  Kind kind;
  bool forced;
  std::vector<lm::ZelkLoopResponse> answers;
  // The start of what is said, none for nothing left unfinished.
  std::optional<QString> said;
};

TEST(ClosingWrite, SaysWhatAWriteLeftOnlyWhenAUnitOrTheSequenceWasLeftUnfinished) {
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
      {"watchdogs not stopped", Kind::watchdogs, false,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, ZelkCommunicationError::silent}}, {}},
      {"watchdogs stopped", Kind::watchdogs, true,
       {lm::SetWatchdogFailedResponse{GroupStation{0, 4}, ZelkCommunicationError::disconnected}},
       QString("Setting the watchdogs was stopped before it had ended")},
      {"watchdogs ended before the stop took", Kind::watchdogs, true, {lm::SetWatchdogFinishedResponse{}}, {}},
      {"detector reset stopped", Kind::detectorReset, true, {},
       QString("The detector reset was stopped before it had ended")},
      {"detector reset ended", Kind::detectorReset, true, {lm::FinishedResettingDetectorsResponse{}}, {}},
      {"function test started everywhere", Kind::globalFunctionTest, true,
       {lm::FinishedStartingGlobalFunctionTestResponse{}}, {}},
      // Its end says nothing of the modules it had not reached.
      {"sequential addressing stopped", Kind::seqAddr, true, {lm::SeqAddrFinishedResponse{}},
       QString("Sequential addressing was stopped before it had ended")},
      {"sequential addressing not stopped", Kind::seqAddr, false, {lm::SeqAddrFinishedResponse{}}, {}},
      {"CFG upload", Kind::cfgUpload, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lm::ZelkLoopRequestPort requests;
    lm::ZelkLoopReplyPort replies;
    std::vector<QString> asked;
    auto subscription = requests.listen([&](lm::ZelkLoopInbound inbound) {
      if (const auto* request = std::get_if<lm::ZelkLoopRequest>(&inbound)) asked.push_back(request->className());
    });
    ClosingWrite closing({.kind = c.kind,
                          .centralUnit = QStringLiteral("the central unit at 127.0.0.122"),
                          .requests = requests,
                          .replies = replies,
                          .logger = nullptr});
    if (c.forced) closing.forceEnd();
    for (const auto& answer : c.answers) replies.send(lm::ZelkLoopReply{answer});
    QCoreApplication::processEvents();
    if (c.said) {
      ASSERT_TRUE(closing.leftUnfinished());
      EXPECT_TRUE(closing.leftUnfinished()->startsWith(*c.said)) << closing.leftUnfinished()->toStdString();
    } else {
      EXPECT_EQ(closing.leftUnfinished().value_or("(none)").toStdString(), "(none)");
    }
    // A forced end closes the bus of a write the bus worker makes itself.
    const bool closesTheBus = c.forced && c.kind != Kind::cfgUpload;
    EXPECT_EQ(asked, closesTheBus ? std::vector<QString>{"CloseBusNowRequest"} : std::vector<QString>{});
  }
}

}  // namespace
}  // namespace smoke_manager
