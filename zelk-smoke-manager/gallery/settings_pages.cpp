// Gallery pages of the settings and information screens and of the dialogs
// they open: add DFF, CFG upload, set watchdog and the change log.
#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/utils.hpp"
#include "page_registry.hpp"
#include "screens/info_screen.hpp"
#include "state_management/beta_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/screen_wrapper/changelog_popup.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"
#include "widgets/screen_wrapper/upload_cfg.hpp"
#include "widgets/settings.hpp"
#include "widgets/text.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;

// The page's own state objects, in files of their own, gone with the page.
struct PageState : QObject {
  // The store and the registry come first because settings, state and beta are constructed from
  // them. Both are kept in files with fixed names in the temporary directory, so their contents
  // can outlast a run and carry over into the next.
  explicit PageState(QObject* parent)
      : QObject(parent),
        store(std::make_shared<SettingsStore>(QDir::temp().filePath("zelk_sm_gallery_settings_pages.json"))),
        registry(std::make_shared<FileRegistry>(QDir::temp().filePath("zelk_sm_gallery_registry.json"))),
        settings(store),
        state(store),
        beta(registry) {
    // Clears whatever an earlier run left in the settings file. Pages make their own changes after
    // this, such as settingsPage enabling all groups.
    settings.resetToDefault();
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    (void)_createCurrentUseVQKReg(*registry);
    (void)registry->writeValue(appRegistryKey, {"BetaAllowed", RegistryValueType::string, "True"});
  }
  std::shared_ptr<SettingsStore> store;
  std::shared_ptr<Registry> registry;
  SettingsState settings;
  ZelkState state;
  BetaState beta;
  AddDffState addDff;
  UploadCfgState uploadCfg;
  SetWatchdogState setWatchdog;
  // Does nothing, so that a call made through the object passed to setWatchdog.open leaves the
  // scripted status, count, progress and error in place.
  void clearSetWatchdogState() {}
};

// Returns the widget hidden. Callers take their overlay geometry from its rect(), so the size
// given here also sets the size of the popup.
std::unique_ptr<QWidget> page(QSize size) {
  auto widget = std::make_unique<QWidget>();
  widget->setAutoFillBackground(true);
  widget->resize(size);
  return widget;
}

// Each call makes a new screen without a parent, for the caller to hand straight to a popup's
// constructor as the content behind it.
QWidget* screenBehind() {
  auto* screen = new QWidget;
  screen->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(screen);
  column->addWidget(new StandardText("settings", {.size = TextSize::large}), 0, Qt::AlignCenter);
  return screen;
}

// All groups are enabled before the Settings widget is built, so it starts from that value.
std::unique_ptr<QWidget> settingsPage() {
  auto widget = page({720, 560});
  auto* states = new PageState(widget.get());
  states->settings.setAllGroupsEnabled(true);
  auto* settings = new Settings({.settings = &states->settings,
                                 .addDff = &states->addDff,
                                 .beta = &states->beta,
                                 .uploadCfg = &states->uploadCfg,
                                 .state = &states->state},
                                widget.get());
  // Placed by hand, as the page has no layout. Starting at y 12 with a height of 540, it ends at
  // 552, inside the page's 560.
  settings->setGeometry(36, 12, Settings::columnWidth, 540);
  return widget;
}

enum class DffView { form, help, fromError };

// The three views differ in their inputs: fromError sets an error target before the overlay is
// built and opens with the error reason, while help opens like form and then clicks the modal's
// help button.
std::unique_ptr<QWidget> addDffPage(DffView view) {
  auto widget = page({900, 600});
  auto* states = new PageState(widget.get());
  if (view == DffView::fromError) {
    // These parts match the file name set below: article GZ5, variant 1 and option 4 correspond to
    // GZ5-1_004.dff.
    states->state.setDffErrorTarget(DffParts{.article = "GZ5", .variant = 1, .option = 4, .version = {}});
  }
  auto* overlay = new AddDff(&states->addDff, &states->state, screenBehind(), widget.get());
  overlay->setGeometry(widget->rect());
  overlay->fileState()->setDffFile(DffFile{"GZ5-1_004.dff", "content"});
  states->addDff.setOpenReason(view == DffView::fromError ? OpenReason::error : OpenReason::manual);
  if (view == DffView::help) {
    // Has to follow setOpenReason, which is what opens the modal. If the overlay holds nothing, or
    // a widget of another type, the cast gives null and the page is built without the help.
    if (auto* modal = qobject_cast<AddDffModal*>(overlay->overlay())) modal->helpButton()->click();
    QApplication::processEvents();
  }
  return widget;
}

const PageRegistration settings_page{"settings", settingsPage};
const PageRegistration add_dff_page{"add-dff", [] { return addDffPage(DffView::form); }};
const PageRegistration add_dff_help_page{"add-dff-help", [] { return addDffPage(DffView::help); }};
const PageRegistration add_dff_error_page{"add-dff-from-error", [] { return addDffPage(DffView::fromError); }};

// Exactly one trigger is used per page: the uploading flag in the app state, or opening the
// popup's own state. The upload callback is empty, so confirming would send nothing.
std::unique_ptr<QWidget> uploadCfgPage(bool uploading) {
  auto widget = page({900, 640});
  auto* states = new PageState(widget.get());
  auto* popup = new UploadCfgPopup(&states->uploadCfg, &states->state, &states->settings,
                                   [](const QString&, const zelk_loop_messages::CfgTarget&) {}, screenBehind(),
                                   widget.get());
  popup->setGeometry(widget->rect());
  if (uploading) {
    states->state.setIsUploadingCfg(true);
  } else {
    states->uploadCfg.open();
  }
  return widget;
}

const PageRegistration upload_cfg_page{"upload-cfg", [] { return uploadCfgPage(false); }};
const PageRegistration upload_cfg_uploading_page{"upload-cfg-uploading", [] { return uploadCfgPage(true); }};

// The count of 12 and the progress of 0.4 are set for every status, and only the finished page
// adds an error, a double address at group 61, station 7. All of this is in place before the
// overlay is built.
std::unique_ptr<QWidget> setWatchdogPage(ProcessStatus status) {
  auto widget = page({900, 560});
  auto* states = new PageState(widget.get());
  states->state.setSettingWatchdogStatus(status);
  states->state.setWatchdogsSet(12);
  states->state.setSetWatchdogProgress(0.4);
  if (status == ProcessStatus::finished) {
    states->state.setSetWatchdogError(
        SetWatchdogErrorInfo{GroupStation{61, 7}, zelk_client::ZelkCommunicationError::doubleAddressing});
  }
  auto* overlay = new SetWatchdogOverlay(&states->setWatchdog, &states->state, [](int) {}, screenBehind(),
                                         widget.get());
  overlay->setGeometry(widget->rect());
  // Called last, when the overlay already exists and the scripted values are set. The page state
  // itself is passed as the argument, which is why it has clearSetWatchdogState.
  states->setWatchdog.open(*states);
  return widget;
}

const PageRegistration set_watchdog_page{"set-watchdog", [] { return setWatchdogPage(ProcessStatus::notStarted); }};
const PageRegistration set_watchdog_progress_page{"set-watchdog-progress",
                                                  [] { return setWatchdogPage(ProcessStatus::ongoing); }};
const PageRegistration set_watchdog_result_page{"set-watchdog-result",
                                                [] { return setWatchdogPage(ProcessStatus::finished); }};

std::unique_ptr<QWidget> infoPage() {
  auto widget = page({1222, 768});
  auto* screen = new InfoScreen(widget.get());
  screen->setGeometry(widget->rect());
  // The change log arrives after the first frame.
  widget->show();
  QApplication::processEvents();
  return widget;
}

// Unlike the other dialog pages, this one shows itself and processes events before returning.
std::unique_ptr<QWidget> changelogPopupPage() {
  auto widget = page({1222, 768});
  auto* states = new PageState(widget.get());
  (void)states->registry->deleteValue(appRegistryKey, "StartedSiceLastInstall");
  // The registry value is deleted before this line because the registry file survives between runs
  // and the popup state is constructed from it. Deleting it later would let the constructor meet a
  // value left by an earlier run. The state is a child of states, so it lives as long as the page.
  auto* popup_state = new ChangelogPopupState(*states->registry, states);
  auto* popup = new ChangelogPopup(popup_state, screenBehind(), widget.get());
  popup->setGeometry(widget->rect());
  widget->show();
  QApplication::processEvents();
  return widget;
}

const PageRegistration info_page{"info", infoPage};
const PageRegistration changelog_popup_page{"changelog-popup", changelogPopupPage};

}  // namespace
}  // namespace gallery
