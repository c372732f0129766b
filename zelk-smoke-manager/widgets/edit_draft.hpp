// Typing in a field whose widget is made anew while the user types: the
// connect screen lays itself out again at its width threshold, a card is
// rebuilt when the connection changes. The draft is kept by an owner that
// outlives those widgets, so that the new widget takes the edit up where
// the old one stood.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>

class QLineEdit;

namespace smoke_manager {

struct EditDraft {
  QString text;
  int cursor = 0;
  int selectionStart = -1;
  int selectionLength = 0;
  // The field had the keyboard focus when its widget went.
  bool focused = false;
  // The value the edit began from: a draft for another value (the field now
  // shows something else) is not taken up.
  QString origin;
  // The control the app passed the focus to when the field went, if any.
  // While nothing else holds the focus, the user has not gone on elsewhere
  // and the field may take it back.
  QPointer<QWidget> focusTakenBy;

  static EditDraft of(const QLineEdit& edit);
  // Notes where the focus is now, as the field gives it up.
  void noteFocusLeftTo(QWidget* now);
  bool mayTakeFocusBack() const;
  // Text, cursor and selection; the focus is the caller's to give.
  void restoreInto(QLineEdit& edit) const;
};

class EditDrafts final : public QObject {
  Q_OBJECT

 public:
  // The drafts that `owner` holds, made on first use and gone with it.
  static EditDrafts* of(QObject* owner);

  void keep(const QString& field, const EditDraft& draft) { drafts_[field] = draft; }
  void drop(const QString& field) { drafts_.erase(field); }
  std::optional<EditDraft> find(const QString& field) const;

 private:
  explicit EditDrafts(QObject* owner) : QObject(owner) {}

  std::map<QString, EditDraft> drafts_;
};

// Where a field finds the edit of the one it replaces: its owner's drafts
// and its name among them.
struct DraftSlot {
  QPointer<EditDrafts> drafts;
  QString name;

  DraftSlot part(const QString& part) const { return {drafts, name + u'/' + part}; }
};

}  // namespace smoke_manager
