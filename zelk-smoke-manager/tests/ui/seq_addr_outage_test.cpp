// Sequential addressing through an outage, as a technician works it: the
// screen and the controller with the app's own bus worker, through the real
// API, to a simulated network central unit that cannot be reached for a while
// from an offer on: from before the offer reached the bus, or from just after
// a module took it. An offer that did not reach the bus gives nothing; the
// screen says why the run waits; the addresses the window lists, counts and
// names are those the modules took on the bus, and the module pressed after
// the outage takes the next address not taken. A Disconnect or a close during
// the outage ends the run, which says what it could not see.

// Before any Qt header: the API server's headers use the word Qt takes for
// its `slots` keyword.
#include "support/test_server.hpp"

#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/popup_states.hpp"
#include "support/controller_fixture.hpp"
#include "support/faulty_central_unit.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/info_bar/info_bar_model.hpp"
#include "widgets/text.hpp"
#include "zelk/error_texts.hpp"
#include "zelk/module_probe.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
using namespace std::chrono_literals;
using testing::BusOffer;
using testing::FaultPlan;
using testing::FaultyCentralUnit;
using testing::FrameFault;
using testing::FrameKind;
using testing::UnitAddress;
using zelk_client::testing::ModelModule;

constexpr int wait_limit_ms = 30000;
// Longer than the three tries of a look (100 and 200 ms between them), or
// well within them.
constexpr auto long_outage = 3000ms;
constexpr auto short_outage = 150ms;

enum class Ending { goesOn, disconnect, close };

struct OutageRow {
  const char* name;
  // The offer of 00:31 meets it: the bus never sees it, or the module pressed
  // takes 00:31 and its answer is lost.
  FrameFault fault;
  std::chrono::milliseconds outage;
  Ending ending = Ending::goesOn;
  // What the window says once the run has ended: its closing words or the
  // information bar's, "(none)" for neither.
  const char* said = "(none)";
  // The addresses given when the run ended, as the rows list them.
  std::vector<UnitAddress> given = {{0, 30}, {0, 31}, {0, 32}};
  // Taken on the bus but not listed: the run ended before it saw it (its
  // closing words say so), or after the window stopped listening (a close).
  std::vector<UnitAddress> notListed = {};
};

void PrintTo(const OutageRow& row, std::ostream* out) { *out << row.name; }

std::string rowText(const SeqAddrInfo& info) {
  const auto* error = std::get_if<ZelkCommunicationError>(&info.device);
  const auto& device = std::get_if<ModuleDevice>(&info.device);
  const QString product = error ? communicationErrorShortText(*error)
                                : (device && device->deviceType ? device->deviceType->articleId() : QString("?"));
  return (toAddressStr(info.group, info.station, true) + " " + product).toStdString();
}

class SeqAddrOutage : public testing::ControllerTest, public ::testing::WithParamInterface<OutageRow> {
 protected:
  SeqAddrOutage() {
    onLoopStart = [this](lm::ZelkLoopConfig config) { worker = zelk_loop::startZelkLoop(std::move(config)); };
    window.resize(1000, 620);
    // Every change of the state is looked at as the screen and the bar do.
    seen = QObject::connect(&state, &ObservableState::changed, [this] { look(); });
  }

  ~SeqAddrOutage() override {
    QObject::disconnect(seen);
    if (!disposed && controller->hasLoopWorker()) controller->disconnect();
    EXPECT_TRUE(worker.waitForEnd(std::chrono::seconds{20}));
    delete screen;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A new module waiting to take the next offered address.
  void press(int parking) {
    unit.model.addModule(ModelModule{.group = 50, .station = parking, .typeText = "W26 V1.0",
                                     .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
  }

  // What the window says now: the info panel's text, the bar's, the rows.
  QString infoText() const {
    QTextDocument document;
    document.setHtml(screen->infoText()->text());
    return document.toPlainText();
  }
  std::vector<UnitAddress> rows() const {
    std::vector<UnitAddress> found;
    for (const SeqAddrResultId& id : state.seqAddrResultsOrder()) {
      if (const auto info = state.getSeqAddrResult(id)) found.emplace_back(info->group, info->station);
    }
    return found;
  }
  std::vector<std::string> rowTexts() const {
    std::vector<std::string> found;
    for (const SeqAddrResultId& id : state.seqAddrResultsOrder()) {
      if (const auto info = state.getSeqAddrResult(id)) found.push_back(rowText(*info));
    }
    return found;
  }

  void look() {
    if (!screen) return;
    const ProcessStatus status = state.seqAddrStatus();
    if (status != ProcessStatus::ongoing && status != ProcessStatus::stopping) return;
    lastRows = rowTexts();
    lastBar = infoBarMessage(InfoBarMode::seqAddr, readInfoBarInputs(state, addDff)).text.toStdString();
    if (const auto reason = state.seqAddrWaitingFor()) {
      waitingReasons.insert(*reason);
      waitingTexts.insert(infoText().toStdString());
    }
  }

  std::vector<UnitAddress> takenOnTheBus() const {
    std::vector<UnitAddress> taken;
    for (const BusOffer& offer : unit.offers()) {
      if (offer.taken) taken.push_back(offer.address);
    }
    return taken;
  }
  std::set<UnitAddress> offeredOnTheBus() const {
    std::set<UnitAddress> offered;
    for (const BusOffer& offer : unit.offers()) offered.insert(offer.address);
    return offered;
  }

  static bool waitUntil(const std::function<bool()>& done, int limit_ms = wait_limit_ms) {
    return QTest::qWaitFor(done, limit_ms);
  }
  bool hasRow(UnitAddress address) const { return state.getSeqAddrResultIdFromAddress(address).has_value(); }

  zelk_server::testing::TestServer api;
  FaultyCentralUnit unit;
  WorkerHandle worker;
  QWidget window;
  ColumnWidthState widths;
  AddDffState addDff;
  SeqAddrScreen* screen = nullptr;
  QMetaObject::Connection seen;
  std::vector<std::string> lastRows;
  std::string lastBar;
  std::set<std::string> waitingTexts;
  std::set<ZelkCommunicationError> waitingReasons;
  bool disposed = false;
};

TEST_P(SeqAddrOutage, TheAddressesGivenAreThoseTheModulesTookOnTheBus) {
  const OutageRow& row = GetParam();
  // The first module pressed takes 00:30; the second is pressed before the
  // offer of 00:31 that meets the fault.
  press(1);
  press(2);
  unit.plan(FaultPlan{{0, 31}, FrameKind::seqAddrOffer, row.fault, 1, 0, row.outage});
  announceApi(QString::fromStdString(api.address().to_string()), QString::fromStdString(api.token().to_base64()));
  controller->netConnect("127.0.0.1", unit.port());
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));

  screen = new SeqAddrScreen({.state = &state, .settings = &settings, .columnWidths = &widths,
                              .actions = seqAddrActionsFor(*controller)},
                             &window);
  screen->setGeometry(window.rect());
  window.show();
  controller->setSeqAddrAddress({0, 30});
  QTest::mouseClick(screen->startButton(), Qt::LeftButton);
  ASSERT_EQ(state.seqAddrStatus(), ProcessStatus::ongoing);
  ASSERT_TRUE(waitUntil([&] { return unit.faultedFrames() >= 1; })) << "the offer of 00:31 never met the fault";
  // Sent before that offer, on its way to the window on a loaded machine.
  ASSERT_TRUE(waitUntil([&] { return hasRow({0, 30}); }));

  const bool waits = row.outage >= long_outage;
  if (waits) {
    // Every try of the look after the offer has met the outage: the run
    // waits now.
    ASSERT_TRUE(waitUntil([&] { return unit.droppedInOutage() >= moduleAskAttempts; }));
    EXPECT_TRUE(waitUntil([&] { return state.seqAddrWaitingFor().has_value(); }, 5000));
    // The screen leaves "Module successfully addressed" for the instruction.
    clock.advance(moduleAddressedShownFor);
    look();
    testing::saveScreenshot(window, QString("seq_addr_outage_%1_waiting").arg(row.name));
  }
  std::unique_ptr<ClosingWrite> closing;
  std::string said = "(none)";
  switch (row.ending) {
    case Ending::goesOn:
      ASSERT_TRUE(waitUntil([&] { return hasRow({0, 31}); }));
      EXPECT_TRUE(unit.outageOver());
      // The module pressed after the outage takes the next address.
      press(3);
      ASSERT_TRUE(waitUntil([&] { return hasRow({0, 32}); }));
      look();
      testing::saveScreenshot(window, QString("seq_addr_outage_%1_after").arg(row.name));
      QTest::mouseClick(screen->startButton(), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return state.seqAddrStatus() == ProcessStatus::finished; }));
      if (const auto& left = state.sequenceLeftUnfinished()) said = left->text.toStdString();
      break;
    case Ending::disconnect:
      controller->disconnect();
      ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
      if (const auto& left = state.sequenceLeftUnfinished()) said = left->text.toStdString();
      break;
    case Ending::close:
      closing = controller->dispose();
      disposed = true;
      ASSERT_TRUE(closing);
      ASSERT_TRUE(worker.waitForEnd(std::chrono::seconds{20}));
      QCoreApplication::processEvents();
      if (closing->leftUnfinished()) said = closing->leftUnfinished()->toStdString();
      break;
  }

  std::vector<UnitAddress> given;
  for (const std::string& text : lastRows) {
    given.emplace_back(std::stoi(text.substr(0, 2)), std::stoi(text.substr(3, 2)));
  }
  std::printf("[ seq addr outage ] %s: bus took", row.name);
  for (const auto& [g, s] : takenOnTheBus()) std::printf(" %02d:%02d", g, s);
  std::printf("; rows");
  for (const std::string& text : lastRows) std::printf(" [%s]", text.c_str());
  std::printf("; bar \"%s\"; while it waited said", lastBar.c_str());
  for (const std::string& text : waitingTexts) std::printf(" \"%s\"", text.c_str());
  std::printf("; at its end said %s; %d requests dropped in the outage\n", said.c_str(), unit.droppedInOutage());

  // The rows, their count and what the window said follow the bus.
  auto taken = takenOnTheBus();
  std::ranges::sort(taken);
  std::vector<UnitAddress> heldOnTheBus = given;
  heldOnTheBus.insert(heldOnTheBus.end(), row.notListed.begin(), row.notListed.end());
  EXPECT_EQ(heldOnTheBus, taken);
  EXPECT_EQ(given, row.given);
  for (const UnitAddress& address : given) EXPECT_TRUE(offeredOnTheBus().contains(address));
  for (const std::string& text : lastRows) EXPECT_TRUE(text.ends_with(" W26")) << text;
  EXPECT_EQ(lastBar, "Sequentially addressing:  Modules addressed: " + std::to_string(row.given.size()));
  EXPECT_EQ(said, row.said);
  // Each module holds the address the rows give it; a module the run could
  // not see holds the one the bus gave it all the same.
  EXPECT_TRUE(unit.model.module(0, 30));
  EXPECT_TRUE(unit.model.module(0, 31));
  if (row.ending == Ending::goesOn) EXPECT_TRUE(unit.model.module(0, 32));
  // Only a long outage is waited for, and the screen says so.
  if (waits) {
    // The gateway's name for a link that drops at once: none the bus gave.
    ASSERT_EQ(waitingReasons.size(), 1u);
    const ZelkCommunicationError reason = *waitingReasons.begin();
    EXPECT_FALSE(answeredByBus(reason)) << zelk_client::toString(reason).toStdString();
    EXPECT_TRUE(waitingTexts.contains("Waiting for the bus to answer (" +
                                      communicationErrorShortText(reason).toStdString() +
                                      "). Press no module until it does; the next address is 00:31."));
  } else {
    EXPECT_TRUE(waitingTexts.empty()) << *waitingTexts.begin();
  }
}

const char* unseenAt31 =
    "Sequential addressing was left unfinished: 00:31 was offered last, and whether a module took it could not be "
    "seen; the module pressed then holds 00:31 or its old address.";

INSTANTIATE_TEST_SUITE_P(
    EveryWayAnOfferFails, SeqAddrOutage,
    ::testing::Values(
        OutageRow{"UnreachableBeforeTheFrameBriefly", FrameFault::dropBefore, short_outage},
        OutageRow{"UnreachableBeforeTheFrameLong", FrameFault::dropBefore, long_outage},
        OutageRow{"UnreachableAfterTheFrameBriefly", FrameFault::dropAfter, short_outage},
        OutageRow{"UnreachableAfterTheFrameLong", FrameFault::dropAfter, long_outage},
        // The look after the lost answer finds the module within its tries.
        OutageRow{"DisconnectInABriefOutage", FrameFault::dropAfter, short_outage, Ending::disconnect, "(none)",
                  {{0, 30}, {0, 31}}},
        OutageRow{"DisconnectInALongOutage", FrameFault::dropAfter, long_outage, Ending::disconnect, unseenAt31,
                  {{0, 30}}, {{0, 31}}},
        // The module is found after the window closed: nothing is left to say.
        OutageRow{"CloseInABriefOutage", FrameFault::dropAfter, short_outage, Ending::close, "(none)", {{0, 30}},
                  {{0, 31}}},
        OutageRow{"CloseInALongOutage", FrameFault::dropAfter, long_outage, Ending::close, unseenAt31, {{0, 30}},
                  {{0, 31}}}),
    [](const ::testing::TestParamInfo<OutageRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smoke_manager
