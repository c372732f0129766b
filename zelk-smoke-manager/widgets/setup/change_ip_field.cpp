#include "widgets/setup/change_ip_field.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>

#include "input/text_formatters.hpp"
#include "input/text_validators.hpp"
#include "os/clock.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/edit_draft.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/refusal_note.hpp"
#include "widgets/setup/central_unit_values.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"

namespace smoke_manager {

namespace {

constexpr int action_side = 20;
constexpr int spinner_side = 16;
constexpr int spinner_stroke = 2;

const QString busy_refusal = QStringLiteral("* Cannot change IP-Address while busy");
const QString cannot_change_refusal = QStringLiteral("* Cannot change IP-Address");

}  // namespace

ChangeIpAddressField::ChangeIpAddressField(ZelkState* state, std::function<void(const QString&)> changeIpAddress,
                                           QWidget* parent)
    : QWidget(parent), state_(state), change_ip_address_(std::move(changeIpAddress)),
      error_timer_(clock().createTimer(this)), drafts_(EditDrafts::of(state)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  value_ = new FieldValue(state_, CentralUnitField::ipAddress, this);
  text_field_ = new StandardTextField({.label = {},
                                       .width = fieldWidth,
                                       .inputRules = ipAddressFormatters(),
                                       .onChanged = [this](const QString&) {
                                         if (show_error_) rebuild();
                                       },
                                       .onSubmitted = [this](const QString& text) { submit(text); },
                                       .errorText = {},
                                       .compact = true,
                                       .dense = true},
                                      this);
  // Named after its row, whose label sits in the card beside it.
  text_field_->lineEdit()->setAccessibleName(QStringLiteral("IP Address"));
  // Above the field, over the row before, without taking space in it.
  refusal_ = new RefusalNote(text_field_);
  spinner_ = new StandardProgressIndicator(std::nullopt, this);
  spinner_->setRing(spinner_side, spinner_stroke);
  row->addWidget(value_);
  row->addWidget(text_field_);
  row->addStretch();
  row->addWidget(spinner_);
  connect(error_timer_, &ClockTimer::timeout, this, [this] {
    show_error_ = false;
    rebuild();
  });
  connect(state_, &ZelkState::changed, this, &ChangeIpAddressField::rebuild);
  // Installed after the text field's own, so it sees Escape first.
  text_field_->lineEdit()->installEventFilter(this);
  rebuild();
  takeUpDraft();
}

ChangeIpAddressField::~ChangeIpAddressField() {
  // A focused child going after this body moves the focus; that change is
  // not for a half-destroyed field.
  text_field_->lineEdit()->removeEventFilter(this);
  // The widget goes, the edit stays: a new layout makes the cell anew.
  if (drafts_ && editing_) {
    EditDraft draft = EditDraft::of(*text_field_->lineEdit());
    draft.origin = origin_;
    drafts_->keep(QString::fromUtf8(draftName), draft);
  }
}

void ChangeIpAddressField::takeUpDraft() {
  const auto draft = drafts_ ? drafts_->find(QString::fromUtf8(draftName)) : std::nullopt;
  if (!draft) return;
  // A draft for a central unit that is gone, or whose address changed
  // meanwhile, is nothing to go on with.
  if (!state_->centralUnitInfo() || currentIp() != draft->origin) {
    drafts_->drop(QString::fromUtf8(draftName));
    return;
  }
  origin_ = draft->origin;
  editing_ = true;
  draft->restoreInto(*text_field_->lineEdit());
  rebuild();
  if (!draft->focused) return;
  // Once shown: the old cell's going passed the focus on to whatever came
  // next, which the user did not choose.
  QTimer::singleShot(0, this, [this] {
    if (editing_ && isVisible()) text_field_->lineEdit()->setFocus(Qt::OtherFocusReason);
  });
}

QString ChangeIpAddressField::currentIp() const {
  const auto& info = state_->centralUnitInfo();
  if (!info) return {};
  const auto found = info->stringFields.find(CentralUnitField::ipAddress);
  return found == info->stringFields.end() ? QString() : found->second;
}

bool ChangeIpAddressField::cannotChange() const {
  const auto& info = state_->centralUnitInfo();
  return state_->isBlocked() || !info || !info->centralAddress || info->dhcpActive;
}

std::optional<QString> ChangeIpAddressField::submitError(const QString& text) const {
  if (state_->isBlocked()) return busy_refusal;
  if (cannotChange()) return cannot_change_refusal;
  return addressError(text);
}

std::optional<QString> ChangeIpAddressField::addressError(const QString& text) const {
  if (auto error = ipAddressValidator(text)) return error;
  // Compared cleaned: 192.168.000.234 is the address 192.168.0.234 too, and
  // rewriting the same address would only force a reconnection.
  const QString current = currentIp();
  const QString comparable = isValidIpAddress(current) ? cleanIpAddress(current) : current;
  if (cleanIpAddress(text) == comparable) {
    return QStringLiteral("* Already has this Address");
  }
  return std::nullopt;
}

void ChangeIpAddressField::startEditing() {
  if (!isVisible()) return;
  const QString ip = currentIp();
  origin_ = ip;
  text_field_->setText(ip);
  QLineEdit* edit = text_field_->lineEdit();
  editing_ = true;
  rebuild();
  edit->setFocus();
  const qsizetype dot = ip.lastIndexOf(u'.');
  if (ip.isEmpty() || dot < 0) return;
  edit->setSelection(static_cast<int>(dot + 1), static_cast<int>(ip.size() - dot - 1));
}

void ChangeIpAddressField::submit(const QString& text) {
  if (!isVisible()) return;
  // Refused with its reason beside the field, which stays open with the
  // typing: a busy app (a search started meanwhile) is told, not ignored.
  if (!submitError(text)) {
    cancelEditing();
    if (change_ip_address_) change_ip_address_(cleanIpAddress(text));
    return;
  }
  show_error_ = true;
  error_timer_->stop();
  error_timer_->start(std::chrono::duration_cast<Milliseconds>(errorDuration));
  rebuild();
  text_field_->lineEdit()->setFocus();
}

void ChangeIpAddressField::cancelEditing() {
  error_timer_->stop();
  show_error_ = false;
  editing_ = false;
  if (drafts_) drafts_->drop(QString::fromUtf8(draftName));
  rebuild();
}

bool ChangeIpAddressField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != text_field_->lineEdit()) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape && editing_) cancelEditing();
    tab_pressed_ = key == Qt::Key_Tab || key == Qt::Key_Backtab;
  } else if (event->type() == QEvent::FocusOut) {
    onFocusLost(static_cast<QFocusEvent*>(event)->reason());
    tab_pressed_ = false;
  }
  return false;
}

void ChangeIpAddressField::onFocusLost(Qt::FocusReason reason) {
  // Only the user's own move ends the edit: a click elsewhere or Tab. The
  // app moving the focus (a dialog or an overlay shows, the window loses
  // its turn, the screen lays itself out again) leaves the typing as it is.
  const bool users_move = reason == Qt::MouseFocusReason ||
                          ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && tab_pressed_);
  if (!editing_ || !users_move) return;
  // Not while Qt is still moving the focus; a click that came back to the
  // field keeps it open.
  QTimer::singleShot(0, this, [this] {
    if (editing_ && !text_field_->lineEdit()->hasFocus()) cancelEditing();
  });
}

QString ChangeIpAddressField::shownError() const { return refusal_->text(); }

void ChangeIpAddressField::refreshActionIcon(bool changing) {
  ActionIcon wanted = ActionIcon::spinner;
  if (!changing) wanted = editing_ ? ActionIcon::submit : cannotChange() ? ActionIcon::cannotChange : ActionIcon::edit;
  // Made anew only when it changes: every notification of the bus state
  // comes here, and a button replaced between press and release loses the
  // click.
  if (wanted == shown_icon_) return;
  shown_icon_ = wanted;
  // The old button may be the one whose press led here.
  if (action_button_) {
    action_button_->hide();
    action_button_->deleteLater();
    action_button_ = nullptr;
  }
  switch (wanted) {
    case ActionIcon::spinner: return;
    case ActionIcon::submit:
      action_button_ = new StandardIconButton({.code = icons::check}, [this] { submit(text_field_->text()); },
                                              QStringLiteral("Submit"), action_side, this);
      // A press must not take the focus from the field, which would end editing.
      action_button_->setFocusPolicy(Qt::NoFocus);
      break;
    case ActionIcon::cannotChange:
      action_button_ = new StandardIconButton({.code = icons::edit}, {}, QStringLiteral("Cannot change IP-Address"),
                                              action_side, this);
      break;
    case ActionIcon::edit:
      action_button_ = new StandardIconButton({.code = icons::edit}, [this] { startEditing(); },
                                              QStringLiteral("Change IP-Address"), action_side, this);
      break;
  }
  static_cast<QHBoxLayout*>(layout())->addWidget(action_button_);
}

void ChangeIpAddressField::rebuild() {
  const bool changing = state_->isChangingIpAddress();
  const bool fieldShown = editing_ || changing;
  value_->setVisible(!fieldShown);
  text_field_->setVisible(fieldShown);
  text_field_->setEnabledState(!changing);
  spinner_->setVisible(changing);

  refreshActionIcon(changing);

  const std::optional<QString> error =
      editing_ && show_error_ ? submitError(text_field_->text()) : std::optional<QString>{};
  if (error) {
    refusal_->show(*error);
  } else {
    refusal_->hide();
  }
}

}  // namespace smoke_manager
