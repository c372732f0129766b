// Gallery pages of the search screen's parts: the search bar with its five
// cards, the station grid of the range open, and the reset overlay's views.
#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "os/settings_store.hpp"
#include "page_registry.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/text.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;

// The page's own state objects, in a store of its own, gone with the page.
struct PageState : QObject {
  // Member order matters here: settings and state are constructed from the store, and config from
  // settings, so each must be declared after what it uses.
  explicit PageState(QObject* parent)
      : QObject(parent),
        store(std::make_shared<SettingsStore>(QDir::temp().filePath("zelk_sm_gallery_settings.json"))),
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
};

// The extra height, 520 instead of 200, leaves room below the bar for the station grid. Only the
// grid variant activates the window and processes events here; the plain one leaves that to the
// caller.
std::unique_ptr<QWidget> searchPage(bool openGrid) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(1280, openGrid ? 520 : 200);
  auto* states = new PageState(page.get());
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(12, 12, 12, 12);
  auto* bar = new SearchBar({.config = &states->config, .bar = &states->bar, .state = &states->state,
                             .settings = &states->settings, .confirmReset = &states->confirm,
                             .actions = {.startSearch = [](int, int, int, int) {}, .stopSearch = [] {},
                                         .setParameterField = [](ParameterField, bool) {},
                                         .setStatusBitMode = [](StatusBitMode) {},
                                         .startGlobalFunctionTest = [] {}, .openSetWatchdog = [] {}}});
  column->addWidget(bar);
  column->addStretch();
  page->show();
  if (openGrid) {
    QApplication::setActiveWindow(page.get());
    // Nothing else here asks for the grid, so it is the focus on the end address's station field
    // that opens it. This has to follow show and activation, since a widget gets keyboard focus
    // only in an active window. If no picker has that object name, the page is still built,
    // without the grid.
    if (auto* end = bar->findChild<AddressPicker*>("endAddress")) end->stationField()->field()->setFocus();
    QApplication::processEvents();
  }
  return page;
}

const PageRegistration search_bar_page{"search-bar", [] { return searchPage(false); }};
const PageRegistration station_grid_page{"search-bar-station-grid", [] { return searchPage(true); }};

// Both views use the same overlay, and the state chooses between them: a running reset with its
// progress at 0.42, or the opened confirmation. The page is returned without being shown.
std::unique_ptr<QWidget> resetPage(bool running) {
  auto page = std::make_unique<QWidget>();
  page->resize(900, 520);
  auto* states = new PageState(page.get());
  auto* screen = new QWidget;
  screen->setAutoFillBackground(true);
  auto* screen_column = new QVBoxLayout(screen);
  screen_column->addWidget(new StandardText("search", {.size = TextSize::large}), 0, Qt::AlignCenter);
  auto* overlay = new ResetDetectorsOverlay(&states->confirm, &states->state, [] {}, screen, page.get());
  // The page has no layout, so the overlay is given the page's full 900 by 520 rectangle by hand.
  overlay->setGeometry(page->rect());
  if (running) {
    states->state.setIsResettingDetectors(true);
    states->state.setResetDetectorsProgress(0.42);
  } else {
    // Opened only once the overlay exists, so the overlay is already there when the state changes.
    states->confirm.open();
  }
  return page;
}

const PageRegistration reset_confirm_page{"reset-detectors-confirm", [] { return resetPage(false); }};
const PageRegistration reset_progress_page{"reset-detectors-progress", [] { return resetPage(true); }};

}  // namespace
}  // namespace gallery
