/*
 * Runs the dialog that writes one watchdog time to the damper modules, from the entry of the
 * seconds to the report of the result. SetWatchdogOverlay follows the dialog state and builds a
 * SetWatchdogModal, which swaps its whole card whenever the status in ZelkState moves between
 * form, progress and result. The entered text is kept in the modal rather than in the field, so it
 * outlives the form and can be used for the result. Smaller changes, such as progress or the loss
 * of the connection, update the widgets in place. The pointers to those widgets are null outside
 * their own view, and the refresh methods rely on that.
 */
#include "widgets/screen_wrapper/set_watchdog.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "state_management/popup_states.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "zelk/error_texts.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"

namespace smoke_manager {

namespace {

constexpr char16_t check_icon = 0xE86C;
constexpr char16_t cancel_icon = 0xE5C9;

// Parses the whole text as an optional sign and ASCII digits: "+5" gives 5, while "", "5.0" and "
// 5" give none. A number that overflows still yields a value out of range on the right side, so
// "99999999999" becomes 64 and validateWatchdogTime names the range instead of asking for a
// number.
std::optional<int> wholeNumber(const QString& text) {
  static const QRegularExpression pattern{QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+"))};
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const int value = text.toInt(&ok);
  // Too many digits for an int is far beyond 63 either way.
  if (!ok) return text.startsWith(u'-') ? -1 : 64;
  return value;
}

// Pads group and station to two digits, so {3, 7} reads "03:07". No address stands for the central
// unit.
QString targetText(const std::optional<GroupStation>& address) {
  if (!address) return QStringLiteral("central unit");
  return QStringLiteral("%1:%2").arg(address->first, 2, 10, QChar(u'0')).arg(address->second, 2, 10, QChar(u'0'));
}

// Goes from the special cases to the general one. A failure without an error code gets a plain
// sentence, and the advice to move the central unit appears only when the failure carries no
// address; the same code with an address falls through to the short text at the end.
QString failureMessage(const SetWatchdogErrorInfo& failure) {
  const QString target = targetText(failure.address);
  if (!failure.error) return QStringLiteral("Failed to write watchdog time to ") + target;
  if (*failure.error == ZelkCommunicationError::doubleAddressing) {
    return QStringLiteral("Double addressing encountered at ") + target;
  }
  if (*failure.error == ZelkCommunicationError::unknownCentralZelkAddr && !failure.address) {
    return QStringLiteral(
        "Could not write watchdog time to central unit, please move the central unit to the standard ZELK address.");
  }
  return communicationErrorShortText(*failure.error) + QStringLiteral(" at ") + target;
}

StandardText* wrappedText(const QString& text) {
  auto* label = new StandardText(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The first failing check gives the message, and none means valid. Both limits are allowed: 0 and
// 63 pass, -1 and 64 don't. The form uses the same check for the field's error and for the button,
// so the two agree.
std::optional<QString> validateWatchdogTime(const QString& text) {
  const auto number = wholeNumber(text);
  if (!number) return QStringLiteral("* Input a number");
  if (*number < 0) return QStringLiteral("* Must be positive");
  if (*number > 63) return QStringLiteral("* Cannot be greater than 63");
  return std::nullopt;
}

// A recorded error outranks the count: with an error and 3 modules set, the result is a failure
// with two lines, the error and then how far the run came. Without an error the count decides, and
// 0 is a failure too.
WatchdogResult watchdogResult(const QString& entered, int count, const std::optional<SetWatchdogErrorInfo>& error) {
  if (error) {
    WatchdogResult result{.failure = true, .lines = {failureMessage(*error)}};
    if (count > 0) {
      result.lines << QStringLiteral("Watchdog set on %1 damper modules before encountering the error").arg(count);
    }
    return result;
  }
  // Nothing failed, yet no module took the time: none was there.
  if (count == 0) return {.failure = true, .lines = {QStringLiteral("No damper modules found")}};
  // Compares the parsed number, not the text, so "00" and "+0" also read as a removal. Text that
  // isn't a number becomes -1 and takes the branch below.
  if (wholeNumber(entered).value_or(-1) == 0) {
    return {.failure = false, .lines = {QStringLiteral("Watchdog removed from %1 damper modules").arg(count)}};
  }
  // The entered text appears as typed, for example "Watchdog set to 30 seconds on 4 damper
  // modules". The arg call applies to the last literal alone, so the entered text isn't searched
  // for place markers.
  return {.failure = false,
          .lines = {QStringLiteral("Watchdog set to ") + entered + QStringLiteral(" seconds on %1 damper modules").arg(count)}};
}

SetWatchdogOverlay::SetWatchdogOverlay(SetWatchdogState* dialog, ZelkState* state,
                                       std::function<void(int)> setAllWatchdogs, QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(
          child, [dialog, state, setAllWatchdogs] { return new SetWatchdogModal(dialog, state, setAllWatchdogs); },
          parent) {
  setObjectName(QStringLiteral("setWatchdogOverlay"));
  Selector<bool>::watch(
      dialog, this, [dialog] { return dialog->isOpen(); }, [this](const bool& open) { setOpen(open); });
  // Applies the current state once, so a dialog that is already open when the overlay is built
  // shows up.
  setOpen(dialog->isOpen());
}

SetWatchdogModal::SetWatchdogModal(SetWatchdogState* dialog, ZelkState* state, std::function<void(int)> setAllWatchdogs,
                                   QWidget* parent)
    : QWidget(parent), dialog_(dialog), state_(state), set_all_(std::move(setAllWatchdogs)) {
  setObjectName(QStringLiteral("setWatchdogModal"));
  auto* column = new QVBoxLayout(this);
  // The layout has to exist before the first rebuild, which adds its card through layout().
  column->setContentsMargins(0, 0, 0, 0);
  rebuild();
  Selector<ProcessStatus>::watch(
      state_, this, [this] { return state_->settingWatchdogStatus(); }, [this](const ProcessStatus&) { rebuild(); });
  using Progress = std::pair<int, double>;
  // Count and fraction are watched as a pair, so a change in either one updates both the indicator
  // and the text.
  Selector<Progress>::watch(
      state_, this, [this] { return Progress{state_->watchdogsSet(), state_->setWatchdogProgress()}; },
      [this](const Progress&) { refreshProgress(); });
  using Outcome = std::pair<int, std::optional<SetWatchdogErrorInfo>>;
  // The result lines are plain labels made once. If the count or the error changes while they
  // show, the card has to be built again; in the form and progress views result_ is null and the
  // change is ignored here.
  Selector<Outcome>::watch(
      state_, this, [this] { return Outcome{state_->watchdogsSet(), state_->setWatchdogError()}; },
      [this](const Outcome&) {
        if (result_) rebuild();
      });
  // A run needs the bus, which can go while the form is open (a cable, the
  // idle disconnect).
  Selector<ZelkConnectionStatus>::watch(
      state_, this, [this] { return state_->connectionStatus(); }, [this](const ZelkConnectionStatus&) { refreshForm(); });
}

void SetWatchdogModal::rebuild() {
  // The old card may hold the button whose click got us here.
  if (card_) {
    // Deletion waits for the event loop, so the old card is hidden first; otherwise it would share
    // the layout with the new one until then.
    card_->hide();
    card_->deleteLater();
  }
  // The old widgets still exist until the deferred deletion, so the QPointers wouldn't clear by
  // themselves yet. Null tells the refresh methods and the watchers that a view isn't up; without
  // this they would work on the hidden card.
  input_ = nullptr;
  set_button_ = nullptr;
  progress_ = nullptr;
  progress_text_ = nullptr;
  result_ = nullptr;
  QWidget* body = nullptr;
  std::function<void()> close;
  switch (state_->settingWatchdogStatus()) {
    case ProcessStatus::notStarted:
      body = buildForm();
      close = [dialog = dialog_] { dialog->close(); };
      break;
    case ProcessStatus::ongoing:
    case ProcessStatus::stopping:
      // Leaves close empty, so the card gets no close action while a run is ongoing or stopping.
      body = buildProgress();
      break;
    case ProcessStatus::finished:
      body = buildFinished();
      close = [dialog = dialog_] { dialog->close(); };
      break;
  }
  // The three views share one size, so the card doesn't jump when the status changes.
  body->setFixedSize(bodySize);
  card_ = new OverlayCard(body, {.constraints = {},
                                 .padding = QMargins(12, 12, 12, 12),
                                 .close = std::move(close),
                                 .title = QStringLiteral("Set watchdog for all damper modules")});
  layout()->addWidget(card_);
  card_->show();
}

QWidget* SetWatchdogModal::buildForm() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(8);
  column->addWidget(wrappedText(QStringLiteral("Set the communication watchdog on all damper modules on the bus.")));
  column->addWidget(wrappedText(QStringLiteral(
      "The purpose of the watchdog timeout is to put the module in fire state if no communication has been detected "
      "by the module in the given time. This timeout must be longer than the cycle time for the bus.")));
  column->addWidget(wrappedText(QStringLiteral("Note that this does not set watchdog timeouts for any I/O modules.")));
  column->addSpacing(8);
  input_ = new StandardTextField({.label = QStringLiteral("Watchdog time"),
                                  .helperText = QStringLiteral("0 seconds to disable"),
                                  .width = 240,
                                  .onChanged =
                                      [this](const QString& text) {
                                        // Stores the text in the modal, from where initialText
                                        // fills the field again when the form is rebuilt.
                                        text_ = text;
                                        refreshForm();
                                      },
                                  .onSubmitted = {},
                                  .errorText = [this]() -> std::optional<QString> {
                                    // Holds the error back until the field has lost focus once, so
                                    // an untouched form doesn't open with "* Input a number". The
                                    // button is disabled for invalid text regardless.
                                    return show_error_ ? validateWatchdogTime(text_) : std::nullopt;
                                  },
                                  .suffixText = QStringLiteral("seconds"),
                                  .initialText = text_});
  input_->setObjectName(QStringLiteral("watchdogTime"));
  // Focus events go to the inner line edit, not to the field around it, so the filter must sit
  // there.
  input_->lineEdit()->installEventFilter(this);
  column->addWidget(input_);
  column->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  auto* close = new StandardTextButton(QStringLiteral("Close"), [dialog = dialog_] { dialog->close(); },
                                       {.size = ButtonSize::medium});
  close->setObjectName(QStringLiteral("setWatchdogClose"));
  buttons->addWidget(close);
  set_button_ = new StandardTextButton(QStringLiteral("Set watchdog"), {}, {.size = ButtonSize::medium, .outlined = true});
  set_button_->setObjectName(QStringLiteral("setWatchdogSubmit"));
  buttons->addWidget(set_button_);
  column->addLayout(buttons);
  // Has to come after set_button_ is assigned, since refreshForm returns early without it. The
  // button was made with an empty action and gets its real one here.
  refreshForm();
  return body;
}

// Enables the button by giving it an action, and disables it with an empty one. It takes both a
// valid time and a live connection; the text handler and the connection watcher call this, so
// either can switch the button.
void SetWatchdogModal::refreshForm() {
  if (!set_button_) return;
  if (validateWatchdogTime(text_) || state_->connectionStatus() != ZelkConnectionStatus::connected) {
    set_button_->setAction({});
    return;
  }
  set_button_->setAction([this] {
    // Reads text_ at the click, not when the action was set. The parse also turns "+7" into 7
    // before it is handed on.
    if (const auto seconds = wholeNumber(text_)) set_all_(*seconds);
  });
}

// Turns error display on at the first loss of focus and leaves it on for the life of the modal,
// also after a rebuild. The event is passed on, since the line edit still needs it to finish its
// own focus handling.
bool SetWatchdogModal::eventFilter(QObject* watched, QEvent* event) {
  if (input_ && watched == input_->lineEdit() && event->type() == QEvent::FocusOut && !show_error_) {
    show_error_ = true;
    input_->refresh();
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* SetWatchdogModal::buildProgress() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(12);
  column->addStretch();
  progress_ = new StandardProgressIndicator(state_->setWatchdogProgress());
  progress_->setObjectName(QStringLiteral("setWatchdogProgress"));
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  progress_text_ = new StandardText(QString());
  progress_text_->setObjectName(QStringLiteral("setWatchdogProgressText"));
  progress_text_->setAlignment(Qt::AlignCenter);
  column->addWidget(progress_text_);
  column->addStretch();
  // Fills the text label, which was created empty, so that its wording is kept in refreshProgress
  // alone.
  refreshProgress();
  return body;
}

// Checking progress_ is enough for both widgets: buildProgress creates them together and rebuild
// clears them together.
void SetWatchdogModal::refreshProgress() {
  if (!progress_) return;
  progress_->setValue(state_->setWatchdogProgress());
  const int count = state_->watchdogsSet();
  // Until the first module is set, a count of 0 reads as scanning.
  progress_text_->setText(count == 0 ? QStringLiteral("Scanning for damper modules")
                                     : QStringLiteral("Watchdog set on %1 damper modules").arg(count));
}

QWidget* SetWatchdogModal::buildFinished() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setSpacing(0);
  column->addStretch();
  // The form is gone by now, but text_ still holds what its field last reported.
  const WatchdogResult result = watchdogResult(text_, state_->watchdogsSet(), state_->setWatchdogError());
  auto* icon = new IconText(QChar(result.failure ? cancel_icon : check_icon),
                            {.family = FontFamily::materialIcons,
                             .pixels = 80,
                             .color = result.failure ? appTheme().error : appTheme().primary},
                            result.failure ? QStringLiteral("Failure") : QStringLiteral("Success"));
  icon->setObjectName(result.failure ? QStringLiteral("setWatchdogFailureIcon")
                                     : QStringLiteral("setWatchdogSuccessIcon"));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  column->addSpacing(12);
  // Besides holding the lines, this widget marks the result view: the outcome watcher and
  // resultLines() both test it.
  result_ = new QWidget;
  auto* lines = new QVBoxLayout(result_);
  lines->setContentsMargins(0, 0, 0, 0);
  for (const QString& line : result.lines) {
    auto* text = wrappedText(line);
    text->setObjectName(QStringLiteral("setWatchdogResultLine"));
    text->setAlignment(Qt::AlignCenter);
    lines->addWidget(text);
  }
  column->addWidget(result_);
  column->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new StandardTextButton(QStringLiteral("Close"), [dialog = dialog_] { dialog->close(); },
                                       {.size = ButtonSize::medium});
  close->setObjectName(QStringLiteral("setWatchdogClose"));
  buttons->addWidget(close);
  column->addLayout(buttons);
  return body;
}

// Collects the shown lines by their object name, so the name set in buildFinished must stay the
// same. Gives an empty list outside the result view.
QStringList SetWatchdogModal::resultLines() const {
  QStringList lines;
  if (!result_) return lines;
  for (const auto* text : result_->findChildren<StandardText*>(QStringLiteral("setWatchdogResultLine"))) {
    lines << text->text();
  }
  return lines;
}

}  // namespace smoke_manager
