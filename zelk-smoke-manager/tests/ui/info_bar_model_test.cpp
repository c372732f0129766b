/*
 * Checks how the info bar picks one message out of many conditions, how long that message stays,
 * and what it says. The model reads a fresh copy of the inputs through a callback at refresh(),
 * takes the highest-ranked condition that holds, and ends short-lived messages by a timer. The
 * tests therefore edit the inputs, refresh, and then move a fake clock to reach the limits without
 * waiting. The texts are tested apart from the ranking: infoBarMessage() gets a mode and inputs
 * directly, with no model between them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fake_clock.hpp"
#include "widgets/info_bar/info_bar_model.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using Status = ZelkConnectionStatus;

// Makes event times for the inputs. They serve to tell one event from another and aren't tied to
// the fake clock, so at(50) can be used although the clock hasn't come that far.
TimePoint at(int seconds) { return TimePoint{} + std::chrono::seconds{seconds}; }

// The model over inputs that the test changes, on a fake clock.
class InfoBarModelTest : public ::testing::Test {
 protected:
  // Edits, refreshes and returns the resulting mode in one step. Edits stay in the inputs, so the
  // calls in a test build on one another, and an empty edit just reads the same state again.
  InfoBarMode change(const std::function<void(InfoBarInputs&)>& edit) {
    edit(inputs);
    model.refresh();
    return model.mode();
  }

  // The order matters: the model reads the inputs through its callback and runs on the clock, so
  // both are declared before it and destroyed after it.
  FakeClock clock;
  InfoBarInputs inputs;
  InfoBarModel model{[this] { return inputs; }};
};

// Every condition of the ranking, highest first; each case holds its own
// rule and every rule below it, so the first holding rule must win.
TEST_F(InfoBarModelTest, EachRankWinsOverEveryRankBelowIt) {
  struct Rule {
    InfoBarMode mode;
    std::function<void(InfoBarInputs&)> hold;
  };
  // The order of this table is the expected ranking, so a new mode has to be put at its proper
  // place. Connected stands here for the three connection messages, which have a test of their own
  // below.
  const std::vector<Rule> rules{
      {InfoBarMode::seqAddr, [](InfoBarInputs& in) { in.seqAddrStatus = ProcessStatus::stopping; }},
      {InfoBarMode::searching, [](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::ongoing; }},
      {InfoBarMode::changingIpAddress, [](InfoBarInputs& in) { in.isChangingIpAddress = true; }},
      {InfoBarMode::changeIpAddressError,
       [](InfoBarInputs& in) {
         // An error comes with its time, which marks it as a new event to show.
         in.changeIpAddressError = ChangeIpAddressError::write;
         in.changeIpAddressErrorTime = at(1);
       }},
      {InfoBarMode::changeIpAddressSuccessful, [](InfoBarInputs& in) { in.changeIpAddressSuccessTime = at(2); }},
      {InfoBarMode::dffError,
       [](InfoBarInputs& in) {
         in.dffError = DffError::failedToOpen;
         in.dffErrorTime = at(3);
       }},
      {InfoBarMode::functionTestError,
       [](InfoBarInputs& in) {
         in.functionTestError = FunctionTestError::timeout;
         in.functionTestErrorTime = at(4);
       }},
      {InfoBarMode::dffOpen, [](InfoBarInputs& in) { in.openDffsCount = 1; }},
      {InfoBarMode::connectionSuccessful, [](InfoBarInputs& in) { in.connectionStatus = Status::connected; }},
      {InfoBarMode::shortCircuit,
       [](InfoBarInputs& in) {
         // The short circuit is set together with the flag that says the central unit's
         // information is there.
         in.hasCentralUnitInfo = true;
         in.shortedToGround = true;
       }},
      {InfoBarMode::identifyingModule, [](InfoBarInputs& in) { in.identifyingModule = true; }},
      {InfoBarMode::writeLeftUnfinished,
       [](InfoBarInputs& in) {
         in.sequenceLeftUnfinished = QStringLiteral("The address change was left unfinished: …");
       }},
      {InfoBarMode::detectorsNotReset,
       [](InfoBarInputs& in) {
         // One detector, at group 0 and station 2, with its error; the second part, an address
         // where the reset ended, stays empty.
         in.detectorsLeftInAlarm = DetectorsLeftInAlarm{{{{0, 2}, ZelkCommunicationError::networkError}}, {}};
       }},
      {InfoBarMode::searchIncomplete,
       [](InfoBarInputs& in) {
         in.searchUnasked = SearchUnaskedAddress{{0, 4}, ZelkCommunicationError::networkError};
       }},
  };
  for (std::size_t rank = 0; rank < rules.size(); ++rank) {
    SCOPED_TRACE(toString(rules[rank].mode).toStdString());
    // A new model for each rank, so no dismissed message or running timer carries over from the
    // rank before.
    InfoBarModel fresh([&] {
      InfoBarInputs in;
      // Rank 0 holds all 14 rules at once and the last rank just its own. At rank 7, an open
      // device window, that rule holds together with the six below it.
      for (std::size_t lower = rank; lower < rules.size(); ++lower) rules[lower].hold(in);
      return in;
    });
    fresh.refresh();
    EXPECT_EQ(fresh.mode(), rules[rank].mode);
  }
  // The fixture's own model, whose inputs nothing has touched, gives the baseline: no condition,
  // no message.
  EXPECT_EQ(change([](InfoBarInputs&) {}), InfoBarMode::hidden);
}

// The three connection messages exclude one another; each sits above the
// short circuit and the blink, and below an open device window.
TEST_F(InfoBarModelTest, ConnectionMessagesRankBetweenDeviceWindowsAndShortCircuit) {
  // The two lower conditions hold from the start, so the connection messages are tested against
  // them and not against an empty bar.
  inputs.hasCentralUnitInfo = true;
  inputs.shortedToAC = true;
  inputs.identifyingModule = true;
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::connected; }),
            InfoBarMode::connectionSuccessful);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::notConnected; }),
            InfoBarMode::disconnection);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::error; }), InfoBarMode::connectionError);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.openDffsCount = 2; }), InfoBarMode::dffOpen);
  // Closing the device windows uncovers the connection error, whose status hasn't changed.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.openDffsCount = 0; }), InfoBarMode::connectionError);
  // The clock hasn't moved until now, so these 8 s use up the error's whole limit. The mode then
  // changes without a refresh(), by the model's own timer, and the short circuit below shows
  // through.
  clock.advance(8s);
  EXPECT_EQ(model.mode(), InfoBarMode::shortCircuit);
  // With the short circuit gone too, the blink is the last condition left.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.shortedToAC = false; }), InfoBarMode::identifyingModule);
}

TEST_F(InfoBarModelTest, EachShortLivedMessageEndsAtItsTimeLimit) {
  struct Case {
    const char* name;
    // Brings the inputs to the state before the event. The disconnected case needs it, because
    // that message marks a change from connected; the cases that need nothing leave it empty.
    std::function<void(InfoBarInputs&)> setUp;
    std::function<void(InfoBarInputs&)> trigger;
    InfoBarMode mode;
    Milliseconds limit;
  };
  const std::vector<Case> cases{
      {"connected", {}, [](InfoBarInputs& in) { in.connectionStatus = Status::connected; },
       InfoBarMode::connectionSuccessful, 3s},
      {"disconnected", [](InfoBarInputs& in) { in.connectionStatus = Status::connected; },
       [](InfoBarInputs& in) { in.connectionStatus = Status::notConnected; }, InfoBarMode::disconnection, 3s},
      {"connection error", {}, [](InfoBarInputs& in) { in.connectionStatus = Status::error; },
       InfoBarMode::connectionError, 8s},
      {"DFF error", {},
       [](InfoBarInputs& in) {
         in.dffError = DffError::noDffDir;
         in.dffErrorTime = at(1);
       },
       InfoBarMode::dffError, 5s},
      {"IP change error", {},
       [](InfoBarInputs& in) {
         in.changeIpAddressError = ChangeIpAddressError::reconnection;
         in.changeIpAddressErrorTime = at(1);
       },
       InfoBarMode::changeIpAddressError, 5s},
      {"IP change success", {}, [](InfoBarInputs& in) { in.changeIpAddressSuccessTime = at(1); },
       InfoBarMode::changeIpAddressSuccessful, 3s},
      {"function test error", {},
       [](InfoBarInputs& in) {
         in.functionTestError = FunctionTestError::onFire;
         in.functionTestErrorTime = at(1);
       },
       InfoBarMode::functionTestError, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own clock, declared before its model, so time spent in one case doesn't
    // count in the next.
    FakeClock own_clock;
    InfoBarInputs in;
    InfoBarModel timed([&] { return in; });
    // Stays connected to keep the connected message away after its first
    // 3 s, except in the cases about the connection.
    if (c.setUp) c.setUp(in);
    timed.refresh();
    // Longer than the 3 s of the connected message, so one raised by the set-up has ended before
    // the trigger.
    own_clock.advance(10s);
    c.trigger(in);
    timed.refresh();
    EXPECT_EQ(timed.mode(), c.mode);
    // The limit is pinned from both sides: a 3 s message still shows at 2999 ms and is gone at
    // 3000 ms.
    own_clock.advance(c.limit - 1ms);
    EXPECT_EQ(timed.mode(), c.mode);
    own_clock.advance(1ms);
    EXPECT_EQ(timed.mode(), InfoBarMode::hidden);
    // Nothing brings it back but a new event.
    timed.refresh();
    // The condition still holds in the inputs, yet a refresh alone doesn't show the message again.
    EXPECT_EQ(timed.mode(), InfoBarMode::hidden);
  }
}

TEST_F(InfoBarModelTest, NothingShowsAtStartAndMessagesWithoutLimitStayWhileTheirConditionHolds) {
  model.refresh();
  EXPECT_EQ(model.mode(), InfoBarMode::hidden);
  // Connecting has no message of its own.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::connecting; }), InfoBarMode::hidden);
  clock.advance(3s);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::ongoing; }), InfoBarMode::searching);
  // A minute is far beyond the longest limit in the table above, 10 s, so searching has none.
  clock.advance(60s);
  EXPECT_EQ(model.mode(), InfoBarMode::searching);
  // It ends with the condition and not by time.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::finished; }), InfoBarMode::hidden);
}

TEST_F(InfoBarModelTest, AHigherMessageSuspendsTheConnectedMessageWhichThenComesBackInFull) {
  change([](InfoBarInputs& in) { in.connectionStatus = Status::connected; });
  // Uses up 2 of the message's 3 s before the search covers it.
  clock.advance(2s);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::ongoing; }), InfoBarMode::searching);
  clock.advance(10s);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::finished; }),
            InfoBarMode::connectionSuccessful);
  // The 3 s are counted anew from the moment the message comes back. Had the first 2 s counted, it
  // would have ended after 1 s here.
  clock.advance(2999ms);
  EXPECT_EQ(model.mode(), InfoBarMode::connectionSuccessful);
  clock.advance(1ms);
  EXPECT_EQ(model.mode(), InfoBarMode::hidden);
  // Once its time is up, a later search does not bring it back.
  change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::ongoing; });
  // The status is still connected, but its message has had its full time and stays dismissed.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::finished; }), InfoBarMode::hidden);
}

TEST_F(InfoBarModelTest, DismissedMessagesComeBackOnlyWhenReArmed) {
  // The connection messages by a change of the status.
  change([](InfoBarInputs& in) { in.connectionStatus = Status::connected; });
  // Lets the connected message run out, so that what follows depends on changes of the status
  // alone.
  clock.advance(3s);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::disconnecting; }), InfoBarMode::hidden);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::notConnected; }), InfoBarMode::disconnection);
  clock.advance(3s);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::connecting; }), InfoBarMode::hidden);
  // The status left connected and came back, which makes this a new event, so the message shows a
  // second time.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.connectionStatus = Status::connected; }),
            InfoBarMode::connectionSuccessful);

  // The same function-test error twice: shown twice, each for 10 s.
  clock.advance(3s);
  // The error value is the same in both rounds and just its time differs, which is enough to show
  // it again. The numbers are event times, not positions of the clock.
  for (int time : {20, 40}) {
    SCOPED_TRACE(time);
    EXPECT_EQ(change([&](InfoBarInputs& in) {
                in.functionTestError = FunctionTestError::failedToStart;
                in.functionTestErrorTime = at(time);
              }),
              InfoBarMode::functionTestError);
    // The refresh after 9 s must not restart the count: the message still ends 1 s later, at 10 s
    // in total.
    clock.advance(9s);
    // Reading the state again changes nothing while the error is the same.
    EXPECT_EQ(change([](InfoBarInputs&) {}), InfoBarMode::functionTestError);
    clock.advance(1s);
    EXPECT_EQ(model.mode(), InfoBarMode::hidden);
  }

  // A DFF error again at a new time; the same time does not re-arm.
  change([](InfoBarInputs& in) {
    in.dffError = DffError::tooManyDffsOpen;
    in.dffErrorTime = at(50);
  });
  clock.advance(5s);
  // Same error and same time: the event already shown, so it stays dismissed. One second later,
  // at(51), makes it a new one.
  EXPECT_EQ(change([](InfoBarInputs& in) { in.dffErrorTime = at(50); }), InfoBarMode::hidden);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.dffErrorTime = at(51); }), InfoBarMode::dffError);
}

TEST_F(InfoBarModelTest, AnErrorHiddenByAHigherMessageIsShownWhenThatEnds) {
  change([](InfoBarInputs& in) { in.seqAddrStatus = ProcessStatus::ongoing; });
  change([](InfoBarInputs& in) {
    in.changeIpAddressError = ChangeIpAddressError::communication;
    in.changeIpAddressErrorTime = at(5);
  });
  // Four times the 5 s limit of the IP change error passes while addressing covers it. The limit
  // runs just while the message is in view, so the error isn't lost.
  clock.advance(20s);
  EXPECT_EQ(model.mode(), InfoBarMode::seqAddr);
  EXPECT_EQ(change([](InfoBarInputs& in) { in.seqAddrStatus = ProcessStatus::finished; }),
            InfoBarMode::changeIpAddressError);
  // The full 5 s, counted from when the error came into view.
  clock.advance(5s);
  EXPECT_EQ(model.mode(), InfoBarMode::hidden);
}

// A case names its mode outright, so the inputs needn't be such that the model would pick that
// mode.
struct MessageCase {
  const char* name;
  InfoBarMode mode;
  std::function<void(InfoBarInputs&)> edit;
  // Fields left out at the end keep their defaults. A case that gives just colour and text
  // therefore also checks that the message has no button.
  InfoBarMessage expected;
};

TEST(InfoBarMessage, TextsColoursAndActionsOfEveryMessage) {
  using C = InfoBarColours;
  using A = InfoBarAction;
  // Leaves the inputs at their defaults. With an error mode this tests the wording used when no
  // error is held.
  const auto none = [](InfoBarInputs&) {};
  const std::vector<MessageCase> cases{
      {"connected", InfoBarMode::connectionSuccessful, none, {C::primary, "Connected to ZELK bus"}},
      {"disconnected", InfoBarMode::disconnection, none, {C::amber, "Disconnected from ZELK bus"}},
      {"connection error without a held error", InfoBarMode::connectionError, none, {C::error, "Connection Error"}},
      {"connection error with a bus error", InfoBarMode::connectionError,
       [](InfoBarInputs& in) {
         // The bus error is added after the main text, set off by a bar: "...  |  Silent Error".
         in.connectionError = ConnectionErrorInfo{ConnectionError::connectionFailureNet, ZelkCommunicationError::silent};
       },
       {C::error,
        "Failed to connect to central unit. Please verify the IP-address and that you are on the same network.  |  "
        "Silent Error"}},
      {"connection error of the server", InfoBarMode::connectionError,
       [](InfoBarInputs& in) { in.connectionError = ConnectionErrorInfo{ConnectionError::zelkServerError, {}}; },
       {C::error, "Internal connection error (server). Please report this issue to Kelvarn AB"}},
      {"unsupported system", InfoBarMode::connectionError,
       [](InfoBarInputs& in) {
         in.connectionError = ConnectionErrorInfo{ConnectionError::unsupportedQuelmarDoskCentralUnit, {}};
       },
       {C::error, "Quelmar Dosk system is not supported. DO NOT USE ZELK SOFTWARE with this smoke control system."}},
      {"reconnection after the IP change", InfoBarMode::connectionError,
       [](InfoBarInputs& in) {
         in.connectionError =
             ConnectionErrorInfo{ConnectionError::reconnectionFailureChangeIp, ZelkCommunicationError::networkError};
       },
       {C::error,
        "Failed to reconnect to central unit after changing IP-address. Please verify that you are on the correct "
        "network.  |  Network error"}},
      {"one device window", InfoBarMode::dffOpen, [](InfoBarInputs& in) { in.openDffsCount = 1; },
       {C::amber, "1 status / advanced settings window open  |  ZELK connection paused", "Close", A::closeDffs}},
      {"two device windows", InfoBarMode::dffOpen, [](InfoBarInputs& in) { in.openDffsCount = 2; },
       {C::amber, "2 status / advanced settings windows open  |  ZELK connection paused", "Close all", A::closeDffs}},
      {"DFF not supported, overlay closed", InfoBarMode::dffError,
       [](InfoBarInputs& in) { in.dffError = DffError::notSupported; },
       {C::error, "Status / advanced settings error:  DFF file not included in ZELK Rivod Aderare", "Add DFF file",
        A::addDffFile}},
      {"DFF not supported, overlay open", InfoBarMode::dffError,
       [](InfoBarInputs& in) {
         // With the overlay already open the label "Add DFF file" stays but the action is gone, so
         // the button has nothing to run.
         in.dffError = DffError::notSupported;
         in.addDffOpenReason = OpenReason::error;
       },
       {C::error, "Status / advanced settings error:  DFF file not included in ZELK Rivod Aderare", "Add DFF file"}},
      {"DFF parse failure", InfoBarMode::dffError, [](InfoBarInputs& in) { in.dffError = DffError::parseFailure; },
       {C::error,
        "Status / advanced settings error:  Could not determine which DFF file to open | Please report this issue to "
        "Kelvarn"}},
      {"too many windows", InfoBarMode::dffError, [](InfoBarInputs& in) { in.dffError = DffError::tooManyDffsOpen; },
       {C::error, "Status / advanced settings error:  Too many windows open  |  Close one and try again"}},
      {"addressing", InfoBarMode::seqAddr,
       [](InfoBarInputs& in) {
         // While addressing is ongoing the button carries an action. In the stopping case below,
         // the label "Stop" stays without one, so a stop can't be asked for twice.
         in.seqAddrStatus = ProcessStatus::ongoing;
         in.seqAddrResultsLength = 3;
       },
       {C::primary, "Sequentially addressing:  Modules addressed: 3", "Stop", A::stopSeqAddr, true}},
      {"addressing stopping", InfoBarMode::seqAddr,
       [](InfoBarInputs& in) { in.seqAddrStatus = ProcessStatus::stopping; },
       {C::primary, "Sequentially addressing:  Modules addressed: 0", "Stop", std::nullopt, true}},
      {"searching", InfoBarMode::searching,
       [](InfoBarInputs& in) {
         in.searchingStatus = ProcessStatus::ongoing;
         // Group and station are padded to two digits, so {61, 7} reads [61:07]. Without an
         // address the text has question marks in its place.
         in.searchingAt = GroupStation{61, 7};
         in.searchResultsLength = 12;
       },
       {C::primary, "Searching:  At address: [61:07]  |  Modules found: 12", "Stop", A::stopSearch, true}},
      {"searching, stopping, no address", InfoBarMode::searching,
       [](InfoBarInputs& in) { in.searchingStatus = ProcessStatus::stopping; },
       {C::primary, "Searching:  At address: [??:??]  |  Modules found: 0", "Stop", std::nullopt, true}},
      {"identifying", InfoBarMode::identifyingModule,
       [](InfoBarInputs& in) {
         in.identifyingModule = true;
         // This message sets spaces around the colon, [00 : 05], unlike the search message.
         in.identifyingAddress = GroupStation{0, 5};
       },
       {C::primary, "Running identification blink on module [00 : 05]", "Stop", A::stopIdentifying, true}},
      {"identified result gone", InfoBarMode::identifyingModule,
       [](InfoBarInputs& in) { in.identifyingModule = true; }, {C::primary, ""}},
      {"changing IP", InfoBarMode::changingIpAddress, none, {C::primary, "Changing central unit IP-Address"}},
      {"IP changed", InfoBarMode::changeIpAddressSuccessful,
       [](InfoBarInputs& in) { in.centralIpAddress = "10.0.0.7"; },
       {C::primary, "Successfully changed central unit IP-Address to 10.0.0.7"}},
      {"IP change error", InfoBarMode::changeIpAddressError,
       [](InfoBarInputs& in) { in.changeIpAddressError = ChangeIpAddressError::write; },
       {C::error, "Change IP-Address Error: Writing to central unit memory failed"}},
      {"IP change error, none held", InfoBarMode::changeIpAddressError, none,
       {C::error, "Change IP-Address Error: Unknown"}},
      {"IP change error, an old value not confirmed", InfoBarMode::changeIpAddressError,
       [](InfoBarInputs& in) {
         in.changeIpAddressError = ChangeIpAddressError::communication;
         // One number gives the singular, "the old value of EEPROM parameter 9".
         in.changeIpAddressUnconfirmedWriteBacks = {9};
       },
       {C::error,
        "Change IP-Address Error: Communication with central unit failed  |  Could not confirm the old value of "
        "EEPROM parameter 9"}},
      {"IP change error, old values not confirmed", InfoBarMode::changeIpAddressError,
       [](InfoBarInputs& in) {
         in.changeIpAddressError = ChangeIpAddressError::write;
         // Several numbers give the plural and keep the order of the list, "9, 11, 0". They aren't
         // sorted, and 0 counts as a number like the others.
         in.changeIpAddressUnconfirmedWriteBacks = {9, 11, 0};
       },
       {C::error,
        "Change IP-Address Error: Writing to central unit memory failed  |  Could not confirm the old values of "
        "EEPROM parameters 9, 11, 0"}},
      {"function test failed to start", InfoBarMode::functionTestError,
       [](InfoBarInputs& in) { in.functionTestError = FunctionTestError::failedToStart; },
       {C::error, "Failed function testing: Communication error. Try again."}},
      {"function test too long", InfoBarMode::functionTestError,
       [](InfoBarInputs& in) { in.functionTestError = FunctionTestError::timeout; },
       {C::error, "Failed function testing: The function test took too long."}},
      {"function test, none held", InfoBarMode::functionTestError, none,
       {C::error, "Faild function testing: Unknown error."}},
      {"short to AC", InfoBarMode::shortCircuit,
       [](InfoBarInputs& in) {
         in.hasCentralUnitInfo = true;
         // AC and DC are both set and the message names AC alone, so AC goes first.
         in.shortedToAC = in.shortedToDC = true;
       },
       {C::error, "ZELK bus shorted to +24V AC (G)"}},
      {"short to DC", InfoBarMode::shortCircuit,
       [](InfoBarInputs& in) {
         in.hasCentralUnitInfo = true;
         // DC goes before ground in the same way. Together the two cases give the order AC, DC,
         // ground.
         in.shortedToDC = in.shortedToGround = true;
       },
       {C::error, "ZELK bus shorted to +24C DC"}},
      {"short to ground", InfoBarMode::shortCircuit,
       [](InfoBarInputs& in) {
         in.hasCentralUnitInfo = true;
         in.shortedToGround = true;
       },
       {C::error, "ZELK bus shorted to ground (G0)"}},
      {"short without information", InfoBarMode::shortCircuit, none, {C::error, "ZELK bus short circuit"}},
      {"search ended at an address it could not ask", InfoBarMode::searchIncomplete,
       [](InfoBarInputs& in) {
         in.searchUnasked = SearchUnaskedAddress{{61, 7}, ZelkCommunicationError::centralUnreachable};
       },
       {C::amber,
        "Search ended at address [61:07], which could not be asked (Central unreachable)  |  The list may be "
        "incomplete"}},
      {"a reset that left one detector", InfoBarMode::detectorsNotReset,
       [](InfoBarInputs& in) {
         // The reason stands in brackets after the address, so the reader sees which detector
         // failed and why.
         in.detectorsLeftInAlarm = DetectorsLeftInAlarm{{{{0, 2}, ZelkCommunicationError::networkError}}, {}};
       },
       {C::error, "Smoke detectors not reset: [00:02] (Network error)  |  They may still be in alarm"}},
      {"a reset that ended at an address", InfoBarMode::detectorsNotReset,
       [](InfoBarInputs& in) {
         // The second part is the address where the reset broke off. It reads "from [61:05] on",
         // since the detectors after it weren't reached either.
         in.detectorsLeftInAlarm = DetectorsLeftInAlarm{
             {{{0, 2}, ZelkCommunicationError::invalidReply}},
             DetectorLeftInAlarm{{61, 5}, ZelkCommunicationError::busShorted}};
       },
       {C::error,
        "Smoke detectors not reset: [00:02] (Invalid module reply), from [61:05] on (Bus Short Circuit Error)  |  "
        "They may still be in alarm"}},
      {"a reset a Disconnect stopped", InfoBarMode::detectorsNotReset,
       [](InfoBarInputs& in) {
         // Here the third part is filled and the second is empty: the reset was stopped at
         // [00:04], so the text gives the stop as the reason instead of a bus error.
         in.detectorsLeftInAlarm = DetectorsLeftInAlarm{
             {{{0, 3}, ZelkCommunicationError::disconnected}}, {}, GroupStation{0, 4}};
       },
       {C::error,
        "Smoke detectors not reset: [00:03] (Disconnected error), from [00:04] on (the reset stopped there, before "
        "its later modules)  |  They may still be in alarm"}},
      // In the words the closing window says.
      {"a write sequence left unfinished", InfoBarMode::writeLeftUnfinished,
       [](InfoBarInputs& in) {
         // The sentence is made elsewhere and goes into the bar word for word.
         in.sequenceLeftUnfinished =
             QStringLiteral("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old "
                            "one still by [00:04] and the central unit.");
       },
       {C::error,
        "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by [00:04] "
        "and the central unit."}},
      {"a reset that left more than it names", InfoBarMode::detectorsNotReset,
       [](InfoBarInputs& in) {
         DetectorsLeftInAlarm left;
         // Five detectors at stations 1 to 5. The text names the first three and counts the rest:
         // 5 - 3 = 2, "and 2 more", which keeps the bar to a bounded length.
         for (int station = 1; station <= 5; ++station) {
           left.notReset.push_back({{0, station}, ZelkCommunicationError::doubleAddressing});
         }
         in.detectorsLeftInAlarm = left;
       },
       {C::error,
        "Smoke detectors not reset: [00:01] (Bus Error/Dbl. Addr), [00:02] (Bus Error/Dbl. Addr), [00:03] (Bus "
        "Error/Dbl. Addr) and 2 more  |  They may still be in alarm"}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New inputs for each case, so an edit can't leak into the next one.
    InfoBarInputs inputs;
    c.edit(inputs);
    const InfoBarMessage message = infoBarMessage(c.mode, inputs);
    // The fields are compared one by one, so a failure tells which of them differs.
    EXPECT_EQ(message.text, c.expected.text);
    EXPECT_EQ(message.colours, c.expected.colours);
    EXPECT_EQ(message.actionText, c.expected.actionText);
    EXPECT_EQ(message.action, c.expected.action);
    EXPECT_EQ(message.actionTextMonoColor, c.expected.actionTextMonoColor);
  }
}

}  // namespace
}  // namespace smoke_manager
