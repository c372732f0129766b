// The add-DFF dialog: the main area as the drop area for one DFF file, and
// the card that names the file from the module's article, variant and
// option and stores it in the DFF folder.
#pragma once

#include <QByteArray>
#include <QPointer>

#include <optional>

#include "os/dff_types.hpp"
#include "state_management/observable_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/text_field.hpp"
#include "widgets/screen_wrapper.hpp"

namespace smoke_manager {

class AddDffState;
class ZelkState;

struct DffFile {
  QString name;
  QByteArray content;
  friend bool operator==(const DffFile&, const DffFile&) = default;
};

// The file the wrapper holds for the dialog; notifies only on a change.
class DffFileState final : public ObservableState {
  Q_OBJECT

 public:
  using ObservableState::ObservableState;
  const std::optional<DffFile>& dffFile() const { return file_; }
  void setDffFile(std::optional<DffFile> file) { setIfChanged(file_, std::move(file)); }

 private:
  std::optional<DffFile> file_;
};

// The checks of the three fields; none when valid.
std::optional<QString> dffArticleError(const QString& text);
std::optional<QString> dffVariantError(const QString& text);
std::optional<QString> dffOptionError(const QString& text);

// The parts written for valid field texts: an empty variant is 0, "any" none,
// else the number without its sign; an "any" option is none.
DffParts dffPartsFromInputs(const QString& article, const QString& variant, const QString& option);

struct DffInputs {
  QString article;
  QString variant;
  QString option;
  friend bool operator==(const DffInputs&, const DffInputs&) = default;
};
// The field texts that show a module's parts.
DffInputs dffInputsFor(const DffParts& parts);

// The file name of a dropped file: what follows the last separator.
QString droppedFileName(const QString& path);

class AddDff final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  AddDff(AddDffState* addDff, ZelkState* state, QWidget* child, QWidget* parent = nullptr);

  DffFileState* fileState() { return &file_; }
  bool isDragging() const { return dragging_; }
  bool isReading() const { return reading_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setTransfer(bool dragging, bool reading);

  AddDffState* add_dff_;
  DffFileState file_;
  bool dragging_ = false;
  bool reading_ = false;
};

// The card's content while the dialog shows.
class AddDffModal final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize bodySize{450, 344};
  static constexpr int fieldWidth = 130;

  AddDffModal(AddDffState* addDff, ZelkState* state, DffFileState* file, bool dragging, bool reading,
              QWidget* parent = nullptr);

  void setTransfer(bool dragging, bool reading);

  StandardTextField* articleField() const { return fields_[0].field; }
  StandardTextField* variantField() const { return fields_[1].field; }
  StandardTextField* optionField() const { return fields_[2].field; }
  StandardTextButton* submitButton() const { return submit_; }
  StandardTextButton* cancelButton() const { return cancel_; }
  StandardIconButton* helpButton() const { return help_button_; }
  FileUploadBox* uploadBox() const { return box_; }
  bool helpIsOpen() const { return help_open_; }
  bool isSubmitting() const { return submitting_; }
  bool hasSucceeded() const { return succeeded_; }
  std::optional<QString> failure() const { return failure_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Field {
    QString text;
    bool showError = false;
    StandardTextField* field = nullptr;
  };

  StandardTextField* buildField(int index, const QString& label, const QString& helper,
                                std::optional<QString> (*check)(const QString&), bool upperCase);
  QWidget* buildHelp();
  void rebuildMiddle();
  void rebuildHelpButton();
  void refresh();
  bool canSubmit() const;
  void pickDffFile();
  void submit();
  void showResult();

  AddDffState* add_dff_;
  DffFileState* file_;
  bool dragging_;
  bool reading_;
  bool help_open_ = false;
  bool submitting_ = false;
  bool selecting_ = false;
  bool succeeded_ = false;
  std::optional<QString> failure_;
  Field fields_[3];
  QWidget* form_ = nullptr;
  QWidget* help_holder_ = nullptr;
  QPointer<QWidget> middle_;
  QPointer<StandardIconButton> help_button_;
  QPointer<FileUploadBox> box_;
  StandardTextButton* cancel_ = nullptr;
  StandardTextButton* submit_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace smoke_manager
