/*
 * Builds the state objects, the controller that works on them and the page that shows them, and
 * takes them down again in a fixed order. The constructor makes the objects first, records them in
 * context_ and only then calls buildPage(). The page gets raw pointers and callbacks into the
 * controller, and asks buildScreen() for a new screen at each route change. The unique_ptr members
 * own the objects, so whatever the page captured is valid only while this widget lives.
 */
#include "layout/global_state_provider.hpp"

#include "layout/base_layout.hpp"

#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "screens/connect.hpp"
#include "screens/search/search_screen.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "screens/info_screen.hpp"
#include "screens/settings_screen.hpp"
#include "widgets/info_bar/info_bar.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/screen_wrapper/changelog_popup.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"
#include "widgets/screen_wrapper/upload_cfg.hpp"
#include "window/idle_handler.hpp"

namespace smoke_manager {

// lifetime, dialogs and registry are dereferenced in this constructor, so the caller must set
// them; lifetime and dialogs are plain pointers that stay the caller's to keep alive.
GlobalStateProvider::GlobalStateProvider(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
  setObjectName(QStringLiteral("globalStateProvider"));
  server_state_ = std::make_unique<zelk_server_state::ZelkServerState>(*dependencies_.lifetime);
  // The store is open once we are here; the objects come in this order, and
  // making the controller starts the desktop program link.
  settings_ = std::make_unique<SettingsState>(dependencies_.store);
  state_ = std::make_unique<ZelkState>(dependencies_.store);
  // The form is built on the settings object, so settings_ has to exist by now.
  form_ = std::make_unique<ConnectionFormState>(*settings_, dependencies_.store);
  scan_order_ = std::make_unique<CentralUnitZelkAddrScanOrderState>(dependencies_.store);
  // The context is filled from dereferenced pointers, so state, settings, form, server state and
  // scan order must all be made before this point.
  controller_ = std::make_unique<ZelkController>(ZelkController::Context{
      .state = *state_,
      .settings = *settings_,
      .form = *form_,
      .logger = dependencies_.logger,
      .dialogs = *dependencies_.dialogs,
      .serverState = *server_state_,
      .scanOrder = *scan_order_,
      .lifetime = *dependencies_.lifetime,
      .workers = dependencies_.workers,
  });
  search_config_ = std::make_unique<SearchConfigState>(*settings_);
  beta_ = std::make_unique<BetaState>(dependencies_.registry, dependencies_.updater, dependencies_.logger,
                                      dependencies_.exit);
  feature_flags_ = std::make_unique<FeatureFlagState>();

  navigation_ = std::make_unique<MainAreaNavigationState>();
  column_widths_ = std::make_unique<ColumnWidthState>();
  search_bar_ = std::make_unique<SearchBarState>();
  changelog_ = std::make_unique<ChangelogPopupState>(*dependencies_.registry);
  set_watchdog_ = std::make_unique<SetWatchdogState>();
  upload_cfg_ = std::make_unique<UploadCfgState>();
  confirm_reset_ = std::make_unique<ConfirmResetDetectorsState>();
  add_dff_ = std::make_unique<AddDffState>();

  // Must be filled before buildPage(): the navigator builds its first screen in its own
  // constructor, and the settings screen is given context_.
  context_ = AppContext{
      .settings = settings_.get(),
      .navigation = navigation_.get(),
      .searchConfig = search_config_.get(),
      .searchBar = search_bar_.get(),
      .columnWidths = column_widths_.get(),
      .connectionForm = form_.get(),
      .state = state_.get(),
      .serverState = server_state_.get(),
      .controller = controller_.get(),
      .addDff = add_dff_.get(),
      .setWatchdog = set_watchdog_.get(),
      .changelog = changelog_.get(),
      .uploadCfg = upload_cfg_.get(),
      .beta = beta_.get(),
      .confirmResetDetectors = confirm_reset_.get(),
      .featureFlags = feature_flags_.get(),
      .windowControl = dependencies_.windowControl,
  };
  buildPage();
}

void GlobalStateProvider::buildPage() {
  // The callbacks below capture raw pointers instead of this widget's members. They stay valid
  // because the destructor deletes the page and the idle handler before the controller and the
  // state go.
  ZelkController* controller = controller_.get();
  idle_handler_ = new IdleHandler([controller] { return controller->onIdle(); }, this);
  ZelkState* state = state_.get();
  base_layout_ = new BaseLayout(
      {.navigation = navigation_.get(),
       .windows = {.state = state,
                   .modbusHelperOpen = [state] { return state->modbusHelperOpen(); },
                   .openModbusHelper = [controller] { controller->openModbusHelper(); },
                   .smokeConfiguratorOpen = [state] { return state->smokeConfiguratorOpen(); },
                   .openSmokeConfigurator = [controller] { controller->openSmokeConfigurator(); },
                   .changingIpAddress = [state] { return state->isChangingIpAddress(); }},
       .windowControl = dependencies_.windowControl,
       .screens = [this](Screen screen, QWidget* parent) { return buildScreen(screen, parent); },
       // Outermost first: change log, add DFF, set watchdog, CFG upload,
       // reset detectors.
       .wrapNavigator = [this](QWidget* navigator, QWidget* parent) { return wrapNavigator(navigator, parent); }},
      this);
  // The info bar is made without a parent; setInfoBar() makes it a child of the base layout, which
  // then sizes it.
  base_layout_->setInfoBar(new InfoBar(state, add_dff_.get(), infoBarActionsFor(*controller, *add_dff_)));
  // No layout manages this child, so its size is set by hand here and again in resizeEvent().
  base_layout_->setGeometry(rect());
}

// Wraps from the inside out: each step passes the widget built so far to the next wrapper, so the
// reset overlay sits directly around the navigator and the change log popup, made last, is
// outermost. Reordering the steps changes which dialog lies over which.
QWidget* GlobalStateProvider::wrapNavigator(QWidget* navigator, QWidget* parent) {
  ZelkController* controller = controller_.get();
  QWidget* main_area = new ResetDetectorsOverlay(confirm_reset_.get(), state_.get(),
                                                 [controller] { controller->resetAllDetectors(); }, navigator);
  main_area = new UploadCfgPopup(
      upload_cfg_.get(), state_.get(), settings_.get(),
      [controller](const QString& path, const zelk_loop_messages::CfgTarget& target) {
        controller->uploadCfg(path, target);
      },
      main_area);
  main_area = new SetWatchdogOverlay(
      set_watchdog_.get(), state_.get(), [controller](int seconds) { controller->setAllWatchdogs(seconds); },
      main_area);
  main_area = new AddDff(add_dff_.get(), state_.get(), main_area);
  main_area = new ChangelogPopup(changelog_.get(), main_area);
  // The wrappers are constructed without a parent argument; only the outermost one is attached to
  // the caller's parent.
  main_area->setParent(parent);
  return main_area;
}

// The navigator calls this for each route it shows and deletes the previous screen first. Anything
// that should survive a change of screen, such as column widths or the search bar, therefore lives
// in the objects owned here and is passed in by pointer.
QWidget* GlobalStateProvider::buildScreen(Screen screen, QWidget* parent) {
  if (screen == Screen::settings) return new SettingsScreen(context_, parent);
  if (screen == Screen::info) return new InfoScreen(parent);
  if (screen == Screen::connect) {
    return new ConnectScreen({.form = form_.get(),
                              .state = state_.get(),
                              .settings = settings_.get(),
                              .serverState = server_state_.get(),
                              .actions = connectActionsFor(*controller_)},
                             parent);
  }
  if (screen == Screen::seqAddr) {
    auto* addressing = new SeqAddrScreen({.state = state_.get(),
                                          .settings = settings_.get(),
                                          .columnWidths = column_widths_.get(),
                                          .actions = seqAddrActionsFor(*controller_)});
    // The addressing screen was made without a parent because the wrapper takes its place in the
    // navigator; parent goes to the wrapper.
    return new ConnectionRequiredWrapper(state_.get(), addressing, parent);
  }
  // Leaves only the search screen for the return below; a value without a branch of its own gets
  // the placeholder.
  if (screen != Screen::search) return buildPlaceholderScreen(screen, parent);
  return buildSearchScreen({.config = search_config_.get(),
                            .bar = search_bar_.get(),
                            .state = state_.get(),
                            .settings = settings_.get(),
                            .confirmReset = confirm_reset_.get(),
                            .columnWidths = column_widths_.get(),
                            .searchActions = searchActionsFor(*controller_, *set_watchdog_),
                            .resultActions = searchResultActionsFor(*controller_)},
                           state_.get(), parent);
}

GlobalStateProvider::~GlobalStateProvider() {
  // The page first, so that nothing shown observes an object that goes.
  delete base_layout_;
  // The idle handler calls the controller, so it has to go before the controller is disposed.
  delete idle_handler_;
  // Disposing comes while the state objects still exist, since the controller refers to them. The
  // result may be null, and the callback may be unset; when both are there, the callback becomes
  // the owner of the write.
  std::unique_ptr<ClosingWrite> finishing = controller_->dispose();
  if (finishing && dependencies_.closingWrite) dependencies_.closingWrite(std::move(finishing));
  // From here the objects go in the reverse of the order in which the constructor made them.
  add_dff_.reset();
  confirm_reset_.reset();
  upload_cfg_.reset();
  set_watchdog_.reset();
  changelog_.reset();
  search_bar_.reset();
  column_widths_.reset();
  navigation_.reset();
  // Members that are not reset in this body go after it, in reverse order of declaration: form_
  // and search_config_ thus go before the settings_ they were built on.
  beta_.reset();
  // The controller before the objects it holds references to.
  controller_.reset();
}

void GlobalStateProvider::resizeEvent(QResizeEvent* event) {
  // base_layout_ is null until buildPage() has made it.
  if (base_layout_ != nullptr) base_layout_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

}  // namespace smoke_manager
