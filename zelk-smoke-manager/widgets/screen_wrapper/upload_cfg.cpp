/*
 * Lets the user choose a target and a CFG file and hands both to the upload callback. The choice
 * lives in UploadCfgPopup, while UploadCfgModal draws it: each input writes to the choice and then
 * calls refresh(), which sets the radios, address picker, file box and button from it. The overlay
 * stays up while the dialog is open or an upload runs, and the modal swaps the form for a plain
 * message during the upload.
 */
#include "widgets/screen_wrapper/upload_cfg.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "input/text_validators.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/input.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

// The radios' values.
constexpr int central_unit_value = 1;
constexpr int module_value = 2;

// No choice gives an invalid QVariant, which equals neither radio's value, so neither is selected.
QVariant targetValue(const std::optional<bool>& centralUnit) {
  if (!centralUnit) return {};
  return *centralUnit ? central_unit_value : module_value;
}

}  // namespace

// The address matters only for a module, so a half-filled one doesn't block an upload to the
// central unit. upload() dereferences the file, and for a module the group and station, on the
// strength of this check.
bool cfgUploadIsValid(const CfgUploadChoice& choice) {
  if (!choice.file || !choice.centralUnit) return false;
  if (*choice.centralUnit) return true;
  return !getAddressError(choice.group, choice.station, false);
}

UploadCfgPopup::UploadCfgPopup(UploadCfgState* dialog, ZelkState* state, SettingsState* settings, Upload upload,
                               QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(
          child,
          [this, dialog, state, settings, upload] {
            auto* modal = new UploadCfgModal(this, dialog, state, settings, upload);
            // Remembered so that pickCfgFile can refresh the form when the picker answers.
            modal_ = modal;
            return modal;
          },
          parent) {
  setObjectName(QStringLiteral("uploadCfgPopup"));
  using View = std::pair<bool, bool>;
  const auto view = [dialog, state] { return View{dialog->isOpen(), state->isUploadingCfg()}; };
  // Either flag keeps the overlay up: with the dialog closed and an upload running, {false, true}
  // still shows it, and it goes once both are false.
  const auto apply = [this](const View& shown) { setOpen(shown.first || shown.second); };
  // The view depends on two objects, and each watcher listens to one of them, so both are needed.
  Selector<View>::watch(dialog, this, view, apply);
  Selector<View>::watch(state, this, view, apply);
  apply(view());
}

void UploadCfgPopup::pickCfgFile() {
  choice_.selecting = true;
  if (modal_) modal_->refresh();
  // The picker answers through a callback, and the popup may be gone by then; the guarded pointer
  // turns that into a no-op.
  const QPointer<UploadCfgPopup> self(this);
  filePicker().pickFile(this, {QStringLiteral("cfg"), QStringLiteral("CFG")}, [self](std::optional<PickedFile> picked) {
    if (!self) return;
    self->choice_.selecting = false;
    // A cancelled pick leaves the file chosen earlier in place.
    if (picked) self->choice_.file = std::move(picked);
    if (self->modal_) self->modal_->refresh();
  });
}

UploadCfgModal::UploadCfgModal(UploadCfgPopup* popup, UploadCfgState* dialog, ZelkState* state,
                               SettingsState* settings, UploadCfgPopup::Upload upload, QWidget* parent)
    : QWidget(parent), popup_(popup), dialog_(dialog), state_(state), settings_(settings), upload_(std::move(upload)) {
  setObjectName(QStringLiteral("uploadCfgModal"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  rebuild();
  Selector<bool>::watch(
      state_, this, [this] { return state_->isUploadingCfg(); }, [this](const bool&) { rebuild(); });
  // Upload needs a connection, which can end while the dialog is open.
  Selector<ZelkConnectionStatus>::watch(
      state_, this, [this] { return state_->connectionStatus(); }, [this](const ZelkConnectionStatus&) { refresh(); });
}

void UploadCfgModal::rebuild() {
  // The old card may hold the button whose click got us here.
  if (card_) {
    card_->hide();
    card_->deleteLater();
  }
  // Keeps which view was built. After a switch to the upload message the old form's widgets live
  // on until their deferred deletion, so refresh() can't tell from the pointers alone.
  uploading_view_ = state_->isUploadingCfg();
  QWidget* body = nullptr;
  // Stays empty during an upload, so that card has no close action.
  std::function<void()> close;
  if (uploading_view_) {
    body = new QWidget;
    auto* column = new QVBoxLayout(body);
    auto* text = new StandardText(QStringLiteral("Uploading CFG..."));
    text->setObjectName(QStringLiteral("uploadingCfgText"));
    column->addWidget(text, 0, Qt::AlignCenter);
    body->setFixedSize(bodySize);
  } else {
    body = buildForm();
    close = [dialog = dialog_] { dialog->close(); };
  }
  card_ = new OverlayCard(body, {.constraints = {},
                                 .padding = QMargins(12, 12, 12, 12),
                                 .close = std::move(close),
                                 .title = QStringLiteral("Write CFG")});
  layout()->addWidget(card_);
  card_->show();
  refresh();
}

// Only creates and arranges the widgets; the radios, the picker, the file box and the Upload
// button start without state or action. rebuild() calls refresh() afterwards to fill them from the
// choice, which is how earlier entries come back.
QWidget* UploadCfgModal::buildForm() {
  auto* body = new QWidget;
  body->setFixedWidth(bodySize.width());
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(4);
  const auto choose = [this](const QVariant& value) {
    popup_->choice_.centralUnit = value.toInt() == central_unit_value;
    refresh();
  };
  central_ = new StandardRadio(QStringLiteral("Central unit"), central_unit_value, {}, choose, {});
  central_->setObjectName(QStringLiteral("cfgTargetCentralUnit"));
  module_ = new StandardRadio(QStringLiteral("Module"), module_value, {}, choose, {});
  module_->setObjectName(QStringLiteral("cfgTargetModule"));
  column->addWidget(central_);
  column->addWidget(module_);
  auto* address = new QVBoxLayout;
  address->setContentsMargins(12, 0, 0, 0);
  address->setSpacing(4);
  address_label_ = new StandardText(QStringLiteral("ZELK Address"));
  address_label_->setObjectName(QStringLiteral("cfgAddressLabel"));
  address->addWidget(address_label_);
  picker_ = new AddressPicker(settings_, {.large = true});
  picker_->setObjectName(QStringLiteral("cfgAddress"));
  picker_->setAddressName(QStringLiteral("ZELK Address"));
  address->addWidget(picker_, 0, Qt::AlignLeft);
  column->addLayout(address);
  box_ = new FileUploadBox({});
  column->addWidget(box_, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  auto* close = new StandardTextButton(QStringLiteral("Close"), [dialog = dialog_] { dialog->close(); },
                                       {.size = ButtonSize::medium});
  close->setObjectName(QStringLiteral("cfgClose"));
  close->setFixedWidth(100);
  upload_button_ = new StandardTextButton(QStringLiteral("Upload"), {}, {.size = ButtonSize::medium, .outlined = true});
  upload_button_->setObjectName(QStringLiteral("cfgUpload"));
  upload_button_->setFixedWidth(100);
  buttons->addWidget(close);
  buttons->addWidget(upload_button_);
  column->addLayout(buttons);
  return body;
}

void UploadCfgModal::refresh() {
  if (uploading_view_ || !upload_button_) return;
  CfgUploadChoice& choice = popup_->choice_;
  const QVariant target = targetValue(choice.centralUnit);
  central_->setGroupValue(target);
  module_->setGroupValue(target);
  // An empty optional doesn't equal false, so this holds only when Module was picked, not while no
  // target is chosen.
  const bool module = choice.centralUnit == false;
  static_cast<StyledText*>(address_label_.data())->setColor(module ? std::nullopt : std::optional(disabledGrey));
  AddressPicker::Config config{.group = choice.group, .station = choice.station, .large = true};
  // The change handlers are set only for a module. Group and station stay in the choice when the
  // target changes to the central unit, so they are back when Module is picked again.
  if (module) {
    config.onGroupChanged = [this](std::optional<int> group) {
      popup_->choice_.group = group;
      refresh();
    };
    config.onStationChanged = [this](std::optional<int> station) {
      popup_->choice_.station = station;
      refresh();
    };
  }
  picker_->setConfig(std::move(config));
  std::optional<QString> name;
  if (choice.file) name = choice.file->name;
  static_cast<FileUploadBox*>(box_.data())
      ->setState({.dragging = false,
                  .reading = false,
                  .selecting = choice.selecting,
                  .select = [popup = popup_] { popup->pickCfgFile(); },
                  .fileName = name});
  const bool connected = state_->connectionStatus() == ZelkConnectionStatus::connected;
  // The button has an action only while the choice is complete and the bus is connected; the
  // connection watcher calls refresh() so that a lost connection takes the action away.
  upload_button_->setAction(cfgUploadIsValid(choice) && connected ? ButtonAction{[this] { upload(); }}
                                                                  : ButtonAction{});
}

void UploadCfgModal::upload() {
  const CfgUploadChoice& choice = popup_->choice_;
  zelk_loop_messages::CfgTarget target = CurrentCentralUnit{};
  // Both values are present here because the button's action required cfgUploadIsValid.
  if (choice.centralUnit == false) target = GroupStation{*choice.group, *choice.station};
  // Copies: the calls below rebuild this card.
  const QString path = choice.file->path;
  UploadCfgState* dialog = dialog_;
  // Starts the upload before closing the dialog. If the upload has raised isUploadingCfg by then,
  // the overlay stays open for the message; closing first would leave both flags false and shut
  // it.
  upload_(path, target);
  dialog->close();
}

}  // namespace smoke_manager
