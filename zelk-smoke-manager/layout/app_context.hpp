// The objects the state provider makes, handed to screens and wrappers by
// constructor. Tests and the gallery fill it with their own.
#pragma once

namespace zelk_server_state {
// Bundles plain pointers to the shared state objects, the controller and the window control, so
// that a screen can be given all of them in one argument; forward declarations are enough for the
// pointers, and code that uses an object needs its full type.
class ZelkServerState;
}

namespace smoke_manager {

class AddDffState;
class BetaState;
class ChangelogPopupState;
class ColumnWidthState;
class ConfirmResetDetectorsState;
class ConnectionFormState;
class FeatureFlagState;
class MainAreaNavigationState;
class SearchBarState;
class SearchConfigState;
class SetWatchdogState;
class SettingsState;
class UploadCfgState;
class WindowControl;
class ZelkController;
class ZelkState;

// Owns nothing: copies point to the same objects, which must outlive their use. A member that was
// not filled in stays null.
struct AppContext {
  SettingsState* settings = nullptr;
  MainAreaNavigationState* navigation = nullptr;
  SearchConfigState* searchConfig = nullptr;
  SearchBarState* searchBar = nullptr;
  ColumnWidthState* columnWidths = nullptr;
  ConnectionFormState* connectionForm = nullptr;
  ZelkState* state = nullptr;
  zelk_server_state::ZelkServerState* serverState = nullptr;
  ZelkController* controller = nullptr;
  AddDffState* addDff = nullptr;
  SetWatchdogState* setWatchdog = nullptr;
  ChangelogPopupState* changelog = nullptr;
  UploadCfgState* uploadCfg = nullptr;
  BetaState* beta = nullptr;
  ConfirmResetDetectorsState* confirmResetDetectors = nullptr;
  FeatureFlagState* featureFlags = nullptr;
  WindowControl* windowControl = nullptr;
};

}  // namespace smoke_manager
