/*
 * Carries an unfinished edit from one line edit to its successor: of() takes the snapshot,
 * EditDrafts holds it by field name, and restoreInto() replays it. The caller fills in origin and
 * compares it, since nothing here does.
 */
#include "widgets/edit_draft.hpp"

#include <QApplication>
#include <QLineEdit>

namespace smoke_manager {

EditDraft EditDraft::of(const QLineEdit& edit) {
  return {.text = edit.text(),
          .cursor = edit.cursorPosition(),
          .selectionStart = edit.selectionStart(),
          .selectionLength = edit.selectionLength(),
          .focused = edit.hasFocus(),
          .origin = {},
          .focusTakenBy = {}};
}

void EditDraft::noteFocusLeftTo(QWidget* now) {
  focused = true;
  focusTakenBy = now;
}

bool EditDraft::mayTakeFocusBack() const {
  if (!focused) return false;
  QWidget* now = QApplication::focusWidget();
  // Once the noted control is deleted its QPointer is null, so only an empty focus still allows
  // this.
  return now == nullptr || now == focusTakenBy;
}

void EditDraft::restoreInto(QLineEdit& edit) const {
  edit.setText(text);
  if (selectionStart >= 0 && selectionLength > 0) {
    // Selected from the end the cursor stood at.
    const bool cursorAtStart = cursor == selectionStart;
    if (cursorAtStart) {
      edit.setSelection(selectionStart + selectionLength, -selectionLength);
    } else {
      // Leaves the cursor at the end. With start 2, length 3 and cursor 2, the branch above calls
      // setSelection(5, -3) instead.
      edit.setSelection(selectionStart, selectionLength);
    }
  } else {
    edit.setCursorPosition(cursor);
  }
}

EditDrafts* EditDrafts::of(QObject* owner) {
  if (auto* held = owner->findChild<EditDrafts*>(QString(), Qt::FindDirectChildrenOnly)) return held;
  return new EditDrafts(owner);
}

std::optional<EditDraft> EditDrafts::find(const QString& field) const {
  const auto found = drafts_.find(field);
  if (found == drafts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace smoke_manager
