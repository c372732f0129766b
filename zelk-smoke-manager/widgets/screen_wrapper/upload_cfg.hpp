// The CFG upload dialog ("Write CFG"): the file and the target, a module or
// the central unit, kept for the whole run; then the card that waits while
// the desktop program's CFG window uploads.
#pragma once

#include <QPointer>

#include <functional>
#include <optional>

#include "widgets/file_picker.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/input.hpp"
#include "widgets/screen_wrapper.hpp"
#include "zelk/zelk_loop_messages.hpp"

namespace smoke_manager {

class SettingsState;
class UploadCfgState;
class ZelkState;
class UploadCfgModal;

// What the user chose; it outlives the dialog's card.
struct CfgUploadChoice {
  std::optional<int> group{};
  std::optional<int> station{};
  bool selecting = false;
  std::optional<PickedFile> file{};
  std::optional<bool> centralUnit{};  // none until a target is chosen
};

// A file and a target, and for a module an address by the standard rule
// (legacy addresses never count here).
bool cfgUploadIsValid(const CfgUploadChoice& choice);

class UploadCfgPopup final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  using Upload = std::function<void(const QString& path, const zelk_loop_messages::CfgTarget& target)>;

  UploadCfgPopup(UploadCfgState* dialog, ZelkState* state, SettingsState* settings, Upload upload, QWidget* child,
                 QWidget* parent = nullptr);

  const CfgUploadChoice& choice() const { return choice_; }

 private:
  friend class UploadCfgModal;
  void pickCfgFile();

  CfgUploadChoice choice_;
  QPointer<UploadCfgModal> modal_;
};

class UploadCfgModal final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize bodySize{274, 272};

  UploadCfgModal(UploadCfgPopup* popup, UploadCfgState* dialog, ZelkState* state, SettingsState* settings,
                 UploadCfgPopup::Upload upload, QWidget* parent = nullptr);

  void refresh();
  bool showsUploading() const { return uploading_view_; }
  StandardRadio* centralUnitRadio() const { return central_; }
  StandardRadio* moduleRadio() const { return module_; }
  AddressPicker* addressPicker() const { return picker_; }
  StandardTextButton* uploadButton() const { return upload_button_; }

 private:
  void rebuild();
  QWidget* buildForm();
  void upload();

  UploadCfgPopup* popup_;
  UploadCfgState* dialog_;
  ZelkState* state_;
  SettingsState* settings_;
  UploadCfgPopup::Upload upload_;
  bool uploading_view_ = false;
  QPointer<QWidget> card_;
  QPointer<StandardRadio> central_;
  QPointer<StandardRadio> module_;
  QPointer<AddressPicker> picker_;
  QPointer<QWidget> address_label_;
  QPointer<QWidget> box_;
  QPointer<StandardTextButton> upload_button_;
};

}  // namespace smoke_manager
