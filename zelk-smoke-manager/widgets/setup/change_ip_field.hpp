// The value of the "IP Address" row of the central unit card, with the edit
// button that turns it into a field for a new address.
#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace smoke_manager {

class ClockTimer;
class EditDrafts;
class FieldValue;
class RefusalNote;
class StandardIconButton;
class StandardProgressIndicator;
class StandardTextField;
class ZelkState;

class ChangeIpAddressField final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int fieldWidth = 120;
  static constexpr std::chrono::seconds errorDuration{5};
  // The edit in progress, kept with the state across new widgets.
  static constexpr const char* draftName = "ipAddress";

  // `changeIpAddress` receives the cleaned new address.
  ChangeIpAddressField(ZelkState* state, std::function<void(const QString&)> changeIpAddress,
                       QWidget* parent = nullptr);
  ~ChangeIpAddressField() override;

  void startEditing();
  void submit(const QString& text);
  void cancelEditing();

  bool isEditing() const { return editing_; }
  // Why the address may not be changed now; the edit button is then disabled.
  bool cannotChange() const;
  StandardTextField* textField() const { return text_field_; }
  StandardIconButton* actionButton() const { return action_button_; }
  StandardProgressIndicator* spinner() const { return spinner_; }
  // The shown error text, empty when none.
  QString shownError() const;

 private:
  std::optional<QString> addressError(const QString& text) const;
  // Why the text cannot be sent now: the app is busy, the address cannot be
  // changed, or the text is no new valid address.
  std::optional<QString> submitError(const QString& text) const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void takeUpDraft();
  QString currentIp() const;
  void rebuild();
  // The icon at the row's end, made anew only when its kind changes.
  void refreshActionIcon(bool changing);
  void onFocusLost(Qt::FocusReason reason);

  enum class ActionIcon { spinner, submit, cannotChange, edit };

  ZelkState* state_;
  std::function<void(const QString&)> change_ip_address_;
  bool editing_ = false;
  bool show_error_ = false;
  // The user pressed Tab in the field: the focus leaving it next is the
  // user's move, not one of the app (an overlay takes it the same way).
  bool tab_pressed_ = false;
  // The address the edit began from.
  QString origin_;
  ClockTimer* error_timer_;
  FieldValue* value_;
  StandardTextField* text_field_;
  StandardIconButton* action_button_ = nullptr;
  std::optional<ActionIcon> shown_icon_;
  StandardProgressIndicator* spinner_;
  RefusalNote* refusal_;
  QPointer<EditDrafts> drafts_;
};

}  // namespace smoke_manager
