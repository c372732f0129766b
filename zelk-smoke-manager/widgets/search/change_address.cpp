/*
 * Shows a small form that moves one module to another address and reports how that went. An edit
 * in the picker, a press of Apply or Enter and the answers of the two operations each change
 * status_ or the new address and then call rebuild, which derives the picker, the button and the
 * status line from those members. submit runs the operations in a fixed order, first the check
 * whether a module answers at the new address, then the change. The answers may come after the
 * widget has gone, so the callbacks hold it through a QPointer.
 */
#include "widgets/search/change_address.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "input/text_validators.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/communication_error_texts.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

constexpr int min_card_width = 266;
constexpr int card_padding = 12;
constexpr int apply_gap = 12;
// Size of both the spinner and the warning symbol, which share one place on the status line, so
// swapping them does not shift the text.
constexpr int status_symbol = 16;
constexpr int spinner_stroke = 2;
// While the setting for all groups is off, unavailableStations pairs each of these groups with
// every station in legacy_only_stations.
constexpr std::array restricted_groups{0, 61, 62, 63};
constexpr std::array legacy_only_stations{60, 61, 62, 63};

class WarningSymbol final : public QWidget {
 public:
  explicit WarningSymbol(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(status_symbol, status_symbol);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The warning sign is a glyph of the icon font, so that font has to be set before the text is
    // drawn.
    painter.setFont(appFont(FontFamily::materialIcons, status_symbol));
    painter.setPen(appTheme().error);
    painter.drawText(rect(), Qt::AlignCenter, QString(QChar(icons::warning)));
  }
};

}  // namespace

// Wraps the controller's methods behind a QPointer. An operation called after the controller has
// been destroyed does nothing, and its done callback is not run.
ChangeAddressOperations ChangeAddressOperations::of(ZelkController& controller) {
  QPointer<ZelkController> guarded(&controller);
  return {
      .moduleExists =
          [guarded](const ModuleIdentifier& module, QObject* context,
                    std::function<void(ZelkController::ModuleExistsResult)> done) {
            if (guarded) guarded->moduleExists(module, context, std::move(done));
          },
      .modifyResultAddress =
          [guarded](const SearchResultId& id, std::optional<int> group, std::optional<int> station, QObject* context,
                    std::function<void(ZelkController::ModifyAddressResult)> done) {
            if (guarded) guarded->modifyResultAddress(id, group, station, context, std::move(done));
          },
  };
}

// The new address starts as the current one, read from params_ and not from the argument, which
// has been moved from by then. This relies on params_ being declared before new_group_ and
// new_station_ in the class.
ChangeAddress::ChangeAddress(ChangeAddressOperations operations, ZelkState* state, SettingsState* settings,
                             ChangeAddressParams params, QWidget* parent)
    : QWidget(parent),
      operations_(std::move(operations)),
      state_(state),
      settings_(settings),
      params_(std::move(params)),
      new_group_(params_.currentGroup),
      new_station_(params_.currentStation) {
  setObjectName(QStringLiteral("changeAddress"));
  // The modal keeps the keyboard when a field gives it up, so that Escape
  // still closes it.
  setFocusPolicy(Qt::ClickFocus);
  // Copied before the picker is made, because pickerConfig reads these sets through
  // unavailableStations. Results found later do not enter the copy.
  for (const auto& [group, stations] : state_->foundZelkAddresses()) {
    existing_addresses_[group].insert(stations.begin(), stations.end());
  }

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  // The titled card leaves the space below its content to the content.
  column->setContentsMargins(0, 6, 0, card_padding);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(apply_gap);
  // Configured at once, while status_ is still unsubmitted, so the picker starts with its change
  // callbacks in place.
  picker_ = new AddressPicker(settings_, pickerConfig());
  picker_->setObjectName(QStringLiteral("changeAddressPicker"));
  line->addWidget(picker_);
  apply_ = new StandardTextButton(QStringLiteral("Apply"), {}, {.size = ButtonSize::medium, .outlined = true});
  apply_->setObjectName(QStringLiteral("applyAddress"));
  line->addWidget(apply_);
  line->addStretch();
  column->addLayout(line);

  auto* status = new QHBoxLayout;
  status->setSpacing(6);
  spinner_ = new StandardProgressIndicator;
  spinner_->setRing(status_symbol, spinner_stroke);
  spinner_->setFixedSize(status_symbol, status_symbol);
  status->addWidget(spinner_, 0, Qt::AlignTop);
  warning_icon_ = new WarningSymbol;
  status->addWidget(warning_icon_, 0, Qt::AlignTop);
  message_ = new StandardText(QString(), {.size = TextSize::small});
  message_->setObjectName(QStringLiteral("changeAddressStatus"));
  status->addWidget(message_, 1);
  column->addLayout(status);

  auto* card = new OverlayCard(body, {.constraints = SizeConstraints{.minWidth = min_card_width},
                                      .padding = QMargins(card_padding, card_padding, card_padding, card_padding),
                                      .close = params_.close,
                                      .title = QStringLiteral("Change Address")});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);

  // The filter sees the fields lose focus, which eventFilter answers with keepFocusInside.
  for (auto* field : {picker_->groupField()->field(), picker_->stationField()->field()}) field->installEventFilter(this);
  // Comes last, since rebuild touches the picker, the button, the message, the spinner and the
  // warning symbol, and all of them must exist.
  rebuild();
}

ChangeAddress::~ChangeAddress() = default;

bool ChangeAddress::isBusy() const {
  return status_ == ChangeAddressStatus::checkingDoubleAddress || status_ == ChangeAddressStatus::modifyingAddress;
}

// A double address error blocks another try at the same address until an edit makes rebuild clear
// it. A modifyError does not block, so the same address can be sent again.
bool ChangeAddress::canApply() const {
  return !isBusy() && !addressError() && status_ != ChangeAddressStatus::doubleAddressError;
}

// The general address rules come first, then the rule that the address must differ from the
// present one. With current address 5/12, 5/12 gives the second error and 5/13 passes it.
std::optional<QString> ChangeAddress::addressError() const {
  if (auto error = getAddressError(new_group_, new_station_, settings_->allGroupsEnabled())) return error;
  if (new_group_ == params_.currentGroup && new_station_ == params_.currentStation) {
    return QStringLiteral("* Module already has this address");
  }
  return std::nullopt;
}

// Merges the restricted stations with the found ones, per group. With all groups off and station 5
// found in group 61, group 61 gets 5, 60, 61, 62 and 63. With all groups on, it gets just 5.
std::map<int, std::set<int>> ChangeAddress::unavailableStations() const {
  std::map<int, std::set<int>> unavailable;
  if (!settings_->allGroupsEnabled()) {
    for (int group : restricted_groups) unavailable[group].insert(legacy_only_stations.begin(), legacy_only_stations.end());
  }
  for (const auto& [group, stations] : existing_addresses_) unavailable[group].insert(stations.begin(), stations.end());
  return unavailable;
}

QString ChangeAddress::statusMessage() const {
  // The untouched form holds the module's own address, which counts as an error. It is held back
  // until the first edit, while canApply refuses it from the start.
  if (const auto error = addressError(); error && edited_) return *error;
  switch (status_) {
    case ChangeAddressStatus::unsubmitted:
      // A warning and not an error: canApply ignores it, so the user can still apply and let the
      // check decide.
      if (edited_ && new_group_ && new_station_ && state_->hasResultWithAddress(*new_group_, *new_station_)) {
        return QStringLiteral("Address exists in search results");
      }
      return {};
    case ChangeAddressStatus::checkingDoubleAddress: return QStringLiteral("Checking for double addressing");
    case ChangeAddressStatus::modifyingAddress: return QStringLiteral("Changing address");
    case ChangeAddressStatus::doubleAddressError:
      // last_error_ tells the two cases apart: set when the check itself failed, empty when a
      // module did answer at the address.
      return QStringLiteral("Double addressing error:\n") +
             (last_error_ ? errorInWords(*last_error_) : QStringLiteral("Another module has this address"));
    case ChangeAddressStatus::modifyError:
      return QStringLiteral("Failed to change address:\n") +
             (last_error_ ? errorInWords(*last_error_) : QStringLiteral("Unknown error"));
  }
  return {};
}

// Tests in the same order as statusMessage, so text and colour describe the same case. Change both
// together.
QColor ChangeAddress::statusColor() const {
  if (addressError() && edited_) return appTheme().error;
  switch (status_) {
    case ChangeAddressStatus::unsubmitted: return warningAmber;
    case ChangeAddressStatus::checkingDoubleAddress:
    case ChangeAddressStatus::modifyingAddress: return appTheme().text;
    case ChangeAddressStatus::doubleAddressError:
    case ChangeAddressStatus::modifyError: return appTheme().error;
  }
  return appTheme().text;
}

AddressPicker::Config ChangeAddress::pickerConfig() {
  const bool busy = isBusy();
  QPointer<ChangeAddress> self(this);
  // Built from the members on each call. The form's own values go back into the picker, so they
  // stay the ones that count.
  AddressPicker::Config config{
      .group = new_group_,
      .station = new_station_,
      .groupEditable = params_.groupChangeable,
      .disabledStations = unavailableStations(),
      .stationJumpsToNext = true,
      .large = false,
      .autoFocus = params_.groupChangeable ? AddressPickerAutoFocus::groupAddress
                                           : AddressPickerAutoFocus::stationAddress,
      .hideInitialError = true,
  };
  // While an operation runs no callbacks are handed over, so new_group_ and new_station_ keep the
  // values that were submitted.
  if (params_.groupChangeable && !busy) {
    config.onGroupChanged = [self](std::optional<int> group) {
      // A report of the value already held is dropped. It must neither mark the form as edited nor
      // start another rebuild, which would configure the picker again.
      if (!self || group == self->new_group_) return;
      self->edited_ = true;
      self->new_group_ = group;
      self->rebuild();
    };
  }
  if (!busy) {
    config.onStationChanged = [self](std::optional<int> station) {
      if (!self || station == self->new_station_) return;
      self->edited_ = true;
      self->new_station_ = station;
      self->rebuild();
    };
  }
  return config;
}

void ChangeAddress::rebuild() {
  // Picking another address leaves an error behind.
  const bool in_error =
      status_ == ChangeAddressStatus::doubleAddressError || status_ == ChangeAddressStatus::modifyError;
  // Failing at 5/12 keeps the error as long as 5/12 is shown. Changing to 5/13, or emptying a
  // field, returns to unsubmitted. This must precede isBusy, canApply and statusMessage below,
  // which all read status_.
  if (in_error && (!new_group_ || !new_station_ || last_submitted_ != std::pair(*new_group_, *new_station_))) {
    status_ = ChangeAddressStatus::unsubmitted;
  }
  const bool busy = isBusy();
  QPointer<ChangeAddress> self(this);
  picker_->setConfig(pickerConfig());
  apply_->setAction(canApply() ? ButtonAction([self] {
    if (self) self->submit();
  })
                               : ButtonAction{});

  const QString message = statusMessage();
  message_->setText(message);
  message_->setColor(statusColor());
  message_->setVisible(!message.isEmpty());
  spinner_->setVisible(busy);
  warning_icon_->setVisible(status_ == ChangeAddressStatus::doubleAddressError ||
                            status_ == ChangeAddressStatus::modifyError);
  adjustSize();
  keepFocusInside();
}

void ChangeAddress::keepFocusInside() {
  // Delayed to the next turn of the event loop, when the focus has reached its new owner. The
  // modal takes it only if no widget has it, so a move from one field to the other is left alone.
  QTimer::singleShot(0, this, [self = QPointer(this)] {
    if (self && self->isVisible() && QApplication::focusWidget() == nullptr) self->setFocus(Qt::OtherFocusReason);
  });
}

void ChangeAddress::submit() {
  // Both values are dereferenced below, so an empty field ends here whatever the caller has
  // tested.
  if (!new_group_ || !new_station_) return;
  const int group = *new_group_;
  const int station = *new_station_;
  last_submitted_ = std::pair(group, station);
  status_ = ChangeAddressStatus::checkingDoubleAddress;
  // Takes the keyboard from the address field before rebuild locks the form, so Escape still
  // reaches keyPressEvent during the operation.
  setFocus(Qt::OtherFocusReason);
  rebuild();

  QPointer<ChangeAddress> self(this);
  operations_.moduleExists(
      ModuleIdentifier(station, group), this, [self, group, station](ZelkController::ModuleExistsResult result) {
        if (!self) return;
        // A failed check counts as a double address error: without an answer the address is not
        // known to be free, and no change is requested.
        if (const auto* error = std::get_if<ZelkCommunicationError>(&result)) {
          self->status_ = ChangeAddressStatus::doubleAddressError;
          self->last_error_ = *error;
          self->rebuild();
          return;
        }
        if (std::get<bool>(result)) {
          self->status_ = ChangeAddressStatus::doubleAddressError;
          // Clears the error of an earlier try, which statusMessage would otherwise show in place
          // of the text about another module.
          self->last_error_.reset();
          self->rebuild();
          return;
        }
        self->status_ = ChangeAddressStatus::modifyingAddress;
        self->rebuild();
        // The moved action runs even when the modal has gone by the answer.
        const SearchResultId id = self->params_.resultId;
        // Copied out of params_, because the answer may arrive when the modal and its params_ no
        // longer exist. For the same reason the context passed below is null and not this.
        const auto moved = self->params_.moved;
        self->operations_.modifyResultAddress(
            id, group, station, nullptr, [self, id, moved](ZelkController::ModifyAddressResult error) {
              if (moved) moved(id);
              if (!self) return;
              if (!error) {
                // Both are copied before either runs, since close may destroy the modal and
                // params_ with it. After close, self must not be used here.
                const auto close = self->params_.close;
                const auto done = self->params_.done;
                if (close) close();
                if (done) done();
                return;
              }
              self->status_ = ChangeAddressStatus::modifyError;
              self->last_error_ = *error;
              self->rebuild();
            });
      });
}

bool ChangeAddress::handleKey(QKeyEvent* event) {
  // Held keys are ignored, so one long press of Enter submits once.
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Returning false leaves the key unhandled, and keyPressEvent then passes it to QWidget.
    if (isBusy() || !canApply()) return false;
    submit();
    return true;
  }
  if (event->key() == Qt::Key_Escape) {
    const auto close = params_.close;
    if (close) close();
    return true;
  }
  return false;
}

void ChangeAddress::keyPressEvent(QKeyEvent* event) {
  if (handleKey(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ChangeAddress::eventFilter(QObject* watched, QEvent* event) {
  // Only watches: the event still goes on to the field, as the base class returns false.
  if (event->type() == QEvent::FocusOut) keepFocusInside();
  return QWidget::eventFilter(watched, event);
}

}  // namespace smoke_manager
