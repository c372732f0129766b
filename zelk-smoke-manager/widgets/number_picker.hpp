// One address part typed or picked from a grid of tiles that opens beside
// the field while it has the focus. An empty, unoffered or disabled number
// puts the field in error: an error outline, and a shake on submit.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "widgets/edit_draft.hpp"

namespace smoke_manager {

using NumberReport = std::function<void(std::optional<int>)>;

// The value and the disabled choices that the field and its grid share;
// each setter notifies only on a change (the set by identity of contents).
class NumberPickerModel final : public QObject {
  Q_OBJECT

 public:
  std::optional<int> selected() const { return selected_; }
  const std::set<int>& disabled() const { return disabled_; }
  void setSelected(std::optional<int> number);
  void setDisabled(std::set<int> numbers);

 signals:
  void changed();

 private:
  std::optional<int> selected_;
  std::set<int> disabled_;
};

class TypeableSingleNumberPicker final : public QWidget {
  Q_OBJECT

 public:
  struct Config {
    std::vector<int> numbers{};
    std::set<int> disabledNumbers{};
    std::optional<int> selectedNumber{};
    NumberReport onChanged{};  // absent: the field is disabled
    bool jumpToNext = false;
    bool large = false;
    bool autofocus = false;
    bool hideInitialError = false;
    std::function<void()> onEnterPressed{};
    // Where an edit waits while the field takes no input or is made anew;
    // without it the field keeps its own.
    DraftSlot draft{};
  };

  static constexpr int shakeMs = 500;
  static constexpr int gridTile = 24;
  static constexpr int gridGap = 4;
  static constexpr int gridColumns = 10;

  explicit TypeableSingleNumberPicker(Config config, QWidget* parent = nullptr);
  ~TypeableSingleNumberPicker() override;

  // The owner's redraw with new parameters.
  void setConfig(Config config);

  QLineEdit* field() const { return field_; }
  QString text() const { return field_->text(); }
  bool hasError() const;
  bool showsError() const { return show_error_ && hasError(); }
  bool isShaking() const { return shake_.state() == QAbstractAnimation::Running; }
  QWidget* openGrid() const { return grid_; }
  // The tile of a number in the open grid.
  QWidget* tile(int number) const;
  bool isDisabledField() const { return !config_.onChanged; }

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class NumberField;
  void textEdited(const QString& text);
  // Returns whether the key was consumed.
  bool handleKey(QKeyEvent* event);
  void submit(bool escIntent);
  // A submit of the user's own key or click.
  void submitByUser(bool escIntent);
  void moveFocusOn();
  void focusGained();
  void focusLost();
  // What leaving the field does: the typed number is reported to the owner.
  void reportLeaving();
  // The field taken away under the typing (disabled, hidden by a rebuild,
  // gone): the edit waits as a draft, unreported, for the field to take
  // input again.
  void keepDraft();
  // A waiting edit that the owner's number still matches is shown, and goes
  // on once the field is editable and shown.
  void takeUpDraft();
  void scheduleResume();
  void resumeEdit();
  EditDrafts* drafts() const;
  QString draftName() const { return config_.draft.name; }
  // Back to the owner's value once the field is left.
  void showOwnersNumber();
  void openTheGrid();
  void closeTheGrid();
  void tileClicked(int number);
  void showText(std::optional<int> number);
  void applyEnabled();
  void setShowError(bool show);
  // Tells assistive technology when the field turns invalid or valid.
  void tellShownError();

  Config config_;
  NumberPickerModel model_;
  QLineEdit* field_;
  QVariantAnimation shake_;
  double shake_offset_ = 0;
  bool show_error_ = false;
  bool told_error_ = false;
  bool autofocus_done_ = false;
  std::optional<int> last_shown_;
  QPointer<QWidget> grid_;
  EditDrafts* own_drafts_;
  // The user's own key or click is being handled: the field it hides or
  // disables is left by the user.
  bool users_move_ = false;
  // The focus comes back for a waiting edit, whose cursor stays as it was.
  bool resuming_ = false;
  bool resume_scheduled_ = false;
};

// The display form of an address part: two digits ("05"), empty for none.
QString numberPickerText(std::optional<int> number);

}  // namespace smoke_manager
