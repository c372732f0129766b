// Gallery pages of the search screen with results in each status-bit mode,
// the sequential addressing screen in each info status, and the info bar in
// each of its colours.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "os/settings_store.hpp"
#include "page_registry.hpp"
#include "screens/search/search_screen.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "widgets/info_bar/info_bar.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;
using zelk_client::KnownDeviceType;

// Builds search screen, sequential addressing and info bar pages from real widgets and a scripted
// state. Each builder makes a PageState owned by the page, hands the widget pointers into it,
// shows the page and runs the event loop for a while before returning it. The search page fills
// its state before the screen exists, while the info bar page changes it afterwards, and the
// addressing page does either, depending on the status. Members are declared so that the store
// precedes settings and state, and settings precedes config.
struct PageState : QObject {
  explicit PageState(QObject* parent)
      : QObject(parent),
        store(std::make_shared<SettingsStore>(QDir::temp().filePath("zelk_sm_gallery_status_settings.json"))),
        settings(store),
        config(settings),
        state(store) {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
  }
  std::shared_ptr<SettingsStore> store;
  SettingsState settings;
  SearchConfigState config;
  SearchBarState bar;
  ZelkState state;
  ConfirmResetDetectorsState confirm;
  ColumnWidthState widths;
  AddDffState addDff;
};

// Lets the page's animations run to their end before it is grabbed.
void settle(int milliseconds) {
  // Spins until the time is up, since processEvents returns at once when nothing is pending. The
  // 20 ms limit stops a steady flow of events from holding one pass for long. With 0 the condition
  // fails at the first test, or no later than that matters, and the page is left as it is.
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Adds stations 1 to 4 of group 0: three found modules and, at station 3, a double address.
// Station 4 has no status bits, so the table also has a row without bit values.
void addResults(ZelkState& state) {
  const auto add = [&](int station, KnownDeviceType type, std::map<StatusBit, StatusBitValue> bits) {
    state.addSearchResult(FoundSearchResult{
        ModuleIdentifier(station, 0, {}, zelk_client::PresumedDevice{type, {}}),
        {{ParameterField::watchdog, QStringLiteral("30")}, {ParameterField::moduleId, QStringLiteral("Floor 2")}},
        {},
        std::move(bits),
        smoke_manager::clock().now(),
        {},
        {ZelkDeviceType(type), 0, {}},
        {},
        {}});
  };
  add(1, KnownDeviceType::gz6, {{PrimaryStatusBit::standBy, true}, {PrimaryStatusBit::damper1Open, true}});
  add(2, KnownDeviceType::gz5, {{PrimaryStatusBit::fireState, true}, {PrimaryStatusBit::damper1Error, true}});
  state.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(3, 0), smoke_manager::clock().now()});
  add(4, KnownDeviceType::w26, {});
  // These four are exactly the bits that stations 1 and 2 carry between them.
  state.setStatusBits({PrimaryStatusBit::standBy, PrimaryStatusBit::fireState, PrimaryStatusBit::damper1Open,
                       PrimaryStatusBit::damper1Error});
}

// Mode and results are set before the screen is constructed, so the three pages differ only in the
// mode. The action structs are left empty, so the page is meant for looking at and not for
// clicking.
std::unique_ptr<QWidget> searchScreenPage(StatusBitMode mode) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(1280, 520);
  auto* states = new PageState(page.get());
  states->state.setStatusBitMode(mode);
  addResults(states->state);
  auto* screen = new SearchScreen({.config = &states->config,
                                   .bar = &states->bar,
                                   .state = &states->state,
                                   .settings = &states->settings,
                                   .confirmReset = &states->confirm,
                                   .columnWidths = &states->widths,
                                   .searchActions = {},
                                   .resultActions = {}},
                                  page.get());
  screen->setGeometry(page->rect());
  page->show();
  // The same 1200 ms is used wherever a page should be grabbed at rest.
  settle(1200);
  return page;
}

const PageRegistration search_disabled{"search-screen-bits-disabled",
                                       [] { return searchScreenPage(StatusBitMode::disabled); }};
const PageRegistration search_auto{"search-screen-bits-auto", [] { return searchScreenPage(StatusBitMode::auto_); }};
const PageRegistration search_all{"search-screen-bits-all", [] { return searchScreenPage(StatusBitMode::all); }};

// The status is not set directly but reached through the state. notAddressing adds nothing;
// addressingStart has the address 61, 7 and one result; moduleAddressed has the same address and
// two results, for stations 5 and 6; waiting has one result and no address.
std::unique_ptr<QWidget> seqAddrPage(SeqAddrInfoStatus status) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->setFocusPolicy(Qt::ClickFocus);
  page->resize(1000, 480);
  auto* states = new PageState(page.get());
  // Only waiting is made ongoing before the screen exists. The two statuses with an address become
  // ongoing further down, after construction, so the screen is present for that change.
  if (status == SeqAddrInfoStatus::waiting) states->state.setSeqAddrStatus(ProcessStatus::ongoing);
  auto* screen = new SeqAddrScreen({.state = &states->state,
                                    .settings = &states->settings,
                                    .columnWidths = &states->widths,
                                    .actions = {}},
                                   page.get());
  screen->setGeometry(page->rect());
  if (status == SeqAddrInfoStatus::addressingStart || status == SeqAddrInfoStatus::moduleAddressed) {
    // The address goes in before the status, so it is already there when the process becomes
    // ongoing.
    states->state.setSeqAddrAddress({61, 7});
    states->state.setSeqAddrStatus(ProcessStatus::ongoing);
  }
  if (status != SeqAddrInfoStatus::notAddressing) {
    states->state.addSeqAddrResult(
        SeqAddrInfo(61, 5, ModuleDevice{ZelkDeviceType(KnownDeviceType::gz5), 0, {}}, smoke_manager::clock().now()));
  }
  if (status == SeqAddrInfoStatus::moduleAddressed) {
    states->state.addSeqAddrResult(
        SeqAddrInfo(61, 6, ModuleDevice{ZelkDeviceType(KnownDeviceType::gz6), 0, {}}, smoke_manager::clock().now()));
  }
  page->show();
  // Puts the keyboard focus on the page itself instead of on a widget inside the screen.
  page->setFocus();
  // The start status gets no settling time, so its page is grabbed near the beginning of any
  // animation, while the others are given time to finish.
  settle(status == SeqAddrInfoStatus::addressingStart ? 0 : 1200);
  return page;
}

const PageRegistration seq_not_addressing{"seq-addr-not-addressing",
                                          [] { return seqAddrPage(SeqAddrInfoStatus::notAddressing); }};
const PageRegistration seq_start{"seq-addr-addressing-start",
                                 [] { return seqAddrPage(SeqAddrInfoStatus::addressingStart); }};
const PageRegistration seq_addressed{"seq-addr-module-addressed",
                                     [] { return seqAddrPage(SeqAddrInfoStatus::moduleAddressed); }};
const PageRegistration seq_waiting{"seq-addr-waiting", [] { return seqAddrPage(SeqAddrInfoStatus::waiting); }};

enum class BarColour { primary, amber, error, ipChangeError };

// The bar is added first and the state changed afterwards, with each colour reached through a
// different part of the state. The stretch above keeps the bar at the bottom of the 80 pixel page.
std::unique_ptr<QWidget> infoBarPage(BarColour colour) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(1000, 80);
  auto* states = new PageState(page.get());
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addStretch();
  column->addWidget(new InfoBar(&states->state, &states->addDff, {}, page.get()));
  switch (colour) {
    case BarColour::primary:
      states->state.setSearchingStatus(ProcessStatus::ongoing);
      // ModuleIdentifier takes the station first, as in addResults, so this is station 12 in group
      // 61. The addresses given to the sequential addressing state have the group first.
      states->state.setSearchingAt(ModuleIdentifier(12, 61));
      break;
    // Both ids are newly created, so the DFF belongs to no search result on this page.
    case BarColour::amber: states->state.addDff(DffId::create(), SearchResultId::create()); break;
    case BarColour::error: states->state.setDffError(DffError::notSupported); break;
    case BarColour::ipChangeError:
      states->state.setChangeIpAddressError(ChangeIpAddressError::write, {9, 10});
      break;
  }
  page->show();
  settle(1200);
  return page;
}

const PageRegistration bar_primary{"info-bar-primary", [] { return infoBarPage(BarColour::primary); }};
const PageRegistration bar_amber{"info-bar-amber", [] { return infoBarPage(BarColour::amber); }};
const PageRegistration bar_error{"info-bar-error", [] { return infoBarPage(BarColour::error); }};
const PageRegistration bar_ip_change_error{"info-bar-ip-change-error",
                                           [] { return infoBarPage(BarColour::ipChangeError); }};

}  // namespace
}  // namespace gallery
