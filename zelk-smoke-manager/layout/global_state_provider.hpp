// Makes the app's state objects in their order, wires them to one another,
// and holds the page (idle handler and base layout) that uses them. When it
// goes, the page goes first, then the controller is disposed (the workers
// are told to say goodbye), then the objects.
#pragma once

#include <QWidget>

#include <memory>

#include "layout/app_context.hpp"
#include "state_management/beta_state.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "zelk/zelk_controller.hpp"

namespace zelk_client {
class Lifetime;
}

namespace smoke_manager {

class BaseLayout;
class IdleHandler;
class Registry;
class SettingsStore;
class Updater;

class GlobalStateProvider final : public QWidget {
  Q_OBJECT

 public:
  struct Dependencies {
    std::shared_ptr<Logger> logger;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<Registry> registry;
    std::shared_ptr<Updater> updater;  // may be absent: beta changes only write the flag
    zelk_client::Lifetime* lifetime = nullptr;
    ZelkController::Workers workers{};
    ErrorReporter* dialogs = nullptr;
    WindowControl* windowControl = nullptr;
    BetaState::ExitAction exit{};
    // Given what the close waits for: a write to a unit that is finished first.
    std::function<void(std::unique_ptr<ClosingWrite>)> closingWrite{};
  };

  explicit GlobalStateProvider(Dependencies dependencies, QWidget* parent = nullptr);
  ~GlobalStateProvider() override;

  const AppContext& context() const { return context_; }
  BaseLayout* baseLayout() const { return base_layout_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildPage();
  QWidget* buildScreen(Screen screen, QWidget* parent);
  // The five dialog wrappers around the main area's navigator.
  QWidget* wrapNavigator(QWidget* navigator, QWidget* parent);

  Dependencies dependencies_;
  AppContext context_;
  std::unique_ptr<zelk_server_state::ZelkServerState> server_state_;
  std::unique_ptr<SettingsState> settings_;
  std::unique_ptr<ZelkState> state_;
  std::unique_ptr<ConnectionFormState> form_;
  std::unique_ptr<CentralUnitZelkAddrScanOrderState> scan_order_;
  std::unique_ptr<ZelkController> controller_;
  std::unique_ptr<SearchConfigState> search_config_;
  std::unique_ptr<BetaState> beta_;
  std::unique_ptr<FeatureFlagState> feature_flags_;
  // The screens' own objects.
  std::unique_ptr<MainAreaNavigationState> navigation_;
  std::unique_ptr<ColumnWidthState> column_widths_;
  std::unique_ptr<SearchBarState> search_bar_;
  std::unique_ptr<ChangelogPopupState> changelog_;
  std::unique_ptr<SetWatchdogState> set_watchdog_;
  std::unique_ptr<UploadCfgState> upload_cfg_;
  std::unique_ptr<ConfirmResetDetectorsState> confirm_reset_;
  std::unique_ptr<AddDffState> add_dff_;
  IdleHandler* idle_handler_ = nullptr;
  BaseLayout* base_layout_ = nullptr;
};

}  // namespace smoke_manager
