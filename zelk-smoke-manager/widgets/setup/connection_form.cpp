/*
 * Lets the user choose between a network and a serial connection, enter its settings, connect, and
 * ping the address. Typing goes into the shared form state; changes of that state, the settings or
 * the connection come back through one handler, which rebuilds the card if its kind, port field or
 * busy flag differs and then refreshes fields, lists and buttons. Beside this, a timer polls the
 * serial ports and feeds the port list, and a ping process feeds an output box that fades out
 * after the end unless hovered.
 */
#include "widgets/setup/connection_form.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>
#include <tuple>

#include "input/text_formatters.hpp"
#include "input/text_validators.hpp"
#include "state_management/connection_form_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_server_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/input.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

constexpr int type_button_gap = 24;
constexpr int type_picture_side = 96;
constexpr int type_label_gap = 4;
constexpr int type_label_height = 22;
constexpr double dimmed_opacity = 0.6;
constexpr int card_height = 124;
// 144 + 12 + 144 = 300: the address field with the port field beside it takes the same room as the
// address field alone.
constexpr int ip_field_width = 300;
constexpr int narrow_field_width = 144;
constexpr int field_gap = 12;
constexpr int section_gap = 12;
constexpr int box_radius = 6;
constexpr int box_padding = 12;
const QString default_address_hint = QStringLiteral("Default: 192.168.0.234");

// An open connection counts as busy too, so the fields stay locked until it is closed; after an
// error they are free again.
bool isBusy(ZelkConnectionStatus status) {
  return status == ZelkConnectionStatus::connecting || status == ZelkConnectionStatus::connected ||
         status == ZelkConnectionStatus::disconnecting;
}

// The file name is chosen by the numeric value of the look, so `looks` must list its names in the
// order of the enum. Net with the name at index 2 gives `net_hover.png`.
QString picturePath(ConnectionMode mode, ConnectionTypeButton::Look look) {
  static constexpr std::array<const char*, 4> looks{"outlined", "filled", "hover", "pressed"};
  return QStringLiteral(":/smoke_manager/assets/connection_type/%1_%2.png")
      .arg(mode == ConnectionMode::net ? QStringLiteral("net") : QStringLiteral("serial"),
           QLatin1String(looks[static_cast<std::size_t>(look)]));
}

}  // namespace

// --- connection type button

ConnectionTypeButton::ConnectionTypeButton(ConnectionMode mode, ConnectionFormState* form, QWidget* parent)
    : QWidget(parent), mode_(mode), form_(form) {
  const QString label = mode == ConnectionMode::net ? QStringLiteral("NET") : QStringLiteral("SERIAL / USB");
  setObjectName(mode == ConnectionMode::net ? QStringLiteral("netTypeButton") : QStringLiteral("serialTypeButton"));
  setAccessibleName(label);
  // All four looks at once, so switching shows no gap.
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    pictures_[i] = QPixmap(picturePath(mode, static_cast<Look>(i)));
  }
  setFixedSize(sizeHint());
  setDisabledState(false);
  connect(form_, &ConnectionFormState::changed, this, qOverload<>(&QWidget::update));
}

// 96 + 40 = 136 wide and 96 + 4 + 22 = 122 high, which leaves 20 on either side of the picture.
QSize ConnectionTypeButton::sizeHint() const {
  return {type_picture_side + 40, type_picture_side + type_label_gap + type_label_height};
}

bool ConnectionTypeButton::selected() const { return form_->connectionMode() == mode_; }

QAccessible::State ConnectionTypeButton::accessibleState() const {
  return checkableState(selected(), !disabled_);
}

// The order decides: a press beats hover, and hover or keyboard focus beats the selection, so the
// chosen button under the mouse shows the hover picture, not the filled one.
ConnectionTypeButton::Look ConnectionTypeButton::look() const {
  if (pressed_) return Look::pressed;
  if (hovered_ || hasFocus()) return Look::hover;
  if (selected()) return Look::filled;
  return Look::outlined;
}

// Called on each button update, also with an unchanged value. Dropping the press means a release
// that comes after the disabling selects nothing; the focus is cleared by hand because a new focus
// policy does not take away focus already held.
void ConnectionTypeButton::setDisabledState(bool disabled) {
  disabled_ = disabled;
  if (disabled) {
    pressed_ = false;
    if (hasFocus()) clearFocus();
  }
  setFocusPolicy(disabled ? Qt::NoFocus : Qt::StrongFocus);
  setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  update();
}

void ConnectionTypeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool lit = selected() || pressed_ || hovered_ || hasFocus();
  painter.setOpacity(lit ? 1.0 : dimmed_opacity);
  const QRect picture((width() - type_picture_side) / 2, 0, type_picture_side, type_picture_side);
  painter.drawPixmap(picture, pictures_[static_cast<std::size_t>(look())]);
  painter.setOpacity(selected() ? 1.0 : dimmed_opacity);
  painter.setFont(appFont(FontFamily::medium65, TextSize::medium));
  painter.setPen(appTheme().text);
  painter.drawText(QRect(0, type_picture_side + type_label_gap, width(), type_label_height), Qt::AlignCenter,
                   accessibleName());
}

void ConnectionTypeButton::enterEvent(QEnterEvent* event) {
  hovered_ = !disabled_;
  update();
  QWidget::enterEvent(event);
}

void ConnectionTypeButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void ConnectionTypeButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (disabled_) return;
  pressed_ = true;
  update();
}

void ConnectionTypeButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Remembered before it is cleared: only a press that began here and is released inside the
  // button selects, so dragging off it cancels.
  const bool was_pressed = pressed_;
  pressed_ = false;
  update();
  if (!disabled_ && was_pressed && rect().contains(event->position().toPoint())) select();
}

void ConnectionTypeButton::keyPressEvent(QKeyEvent* event) {
  if (!disabled_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                     event->key() == Qt::Key_Space)) {
    select();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ConnectionTypeButton::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void ConnectionTypeButton::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void ConnectionTypeButton::select() {
  if (!selected()) form_->setConnectionMode(mode_);
}

// --- ping output box

PingOutputBox::PingOutputBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pingOutput"));
  setFixedSize(boxSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(box_padding, box_padding, box_padding, box_padding);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  text_ = new TerminalText(QString());
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll_->setWidget(text_);
  column->addWidget(scroll_);
  effect_ = new QGraphicsOpacityEffect(this);
  effect_->setOpacity(1);
  setGraphicsEffect(effect_);
  fade_ = new QVariantAnimation(this);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { effect_->setOpacity(value.toDouble()); });
}

void PingOutputBox::setText(const QString& text) {
  if (text_->text() == text) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Read before the text changes, because a longer text raises the maximum and the old position
  // would no longer count as the end. A text that fits has 0 >= 0 and counts as at the end; a user
  // who scrolled up keeps the place.
  const bool at_end = bar->value() >= bar->maximum();
  text_->setText(text);
  // New lines of a running ping stay in sight.
  if (at_end) {
    // Resizes the label now, so the scroll area has the new range before it is read; otherwise the
    // bar would go to the old maximum.
    text_->adjustSize();
    bar->setValue(bar->maximum());
  }
}

QString PingOutputBox::text() const { return text_->text(); }
double PingOutputBox::opacity() const { return effect_->opacity(); }

// Sets `target_` as well, so that a later fadeTo() of the same value sees it as reached. Stopping
// a fade halfway sends no finished(), so its `done` does not run.
void PingOutputBox::setOpacityNow(double opacity) {
  fade_->stop();
  target_ = opacity;
  effect_->setOpacity(opacity);
}

void PingOutputBox::fadeTo(double target, std::function<void()> done) {
  // updatePingBox() comes here with each piece of ping output; without this check each one would
  // restart the fade. A repeated call's `done` is dropped, and the one of the running fade stays
  // in force.
  if (target == target_ && (fade_->state() == QAbstractAnimation::Running || effect_->opacity() == target)) return;
  target_ = target;
  fade_->stop();
  // Removes the old `done` along with the value connection, which is why that is made again below.
  // A fade-out turned back would otherwise still run its `done` at the end of the fade-in and wipe
  // the output.
  fade_->disconnect(this);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { effect_->setOpacity(value.toDouble()); });
  // From the present opacity, so a turn halfway does not jump: at 0.4 a fade-in runs from 0.4 to
  // 1, still over the full `fadeIn` time.
  fade_->setStartValue(effect_->opacity());
  fade_->setEndValue(target);
  fade_->setDuration(static_cast<int>((target > 0 ? fadeIn : fadeOut).count()));
  if (target == 0 && done) {
    connect(fade_, &QVariantAnimation::finished, this, [done = std::move(done)] { done(); });
  }
  fade_->start();
}

void PingOutputBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), box_radius, box_radius);
  painter.fillPath(path, Qt::black);
}

void PingOutputBox::enterEvent(QEnterEvent* event) {
  emit hoveredChanged(true);
  QWidget::enterEvent(event);
}

void PingOutputBox::leaveEvent(QEvent* event) {
  emit hoveredChanged(false);
  QWidget::leaveEvent(event);
}

// --- form

ConnectionForm::ConnectionForm(ConnectionParts parts, QWidget* parent)
    : QWidget(parent),
      parts_(std::move(parts)),
      new_ports_timer_(clock().createTimer(this)),
      poll_timer_(clock().createTimer(this)) {
  setObjectName(QStringLiteral("connectionForm"));
  setFixedWidth(formWidth);
  ConnectionFormState* form = parts_.form;
  ip_text_ = form->ipAddress().value_or(QString());
  port_text_ = form->port();
  // An address already in the state is checked from the start; an empty field shows no error until
  // it is left or a connect is refused.
  should_show_ip_error_ = !ip_text_.isEmpty();

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(section_gap);
  auto* heading = new MediumText(QStringLiteral("SELECT CONNECTION TYPE"), {}, this);
  column_->addWidget(heading, 0, Qt::AlignHCenter);
  auto* types = new QHBoxLayout;
  types->setSpacing(type_button_gap);
  types->addStretch();
  net_button_ = new ConnectionTypeButton(ConnectionMode::net, form, this);
  serial_button_ = new ConnectionTypeButton(ConnectionMode::serialPort, form, this);
  types->addWidget(net_button_);
  types->addWidget(serial_button_);
  types->addStretch();
  column_->addLayout(types);
  // The card goes in here (index 2).

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(field_gap);
  connect_box_ = new QWidget(this);
  connect_box_->setFixedWidth(buttonWidth);
  auto* connect_column = new QVBoxLayout(connect_box_);
  connect_column->setContentsMargins(0, 0, 0, 0);
  connect_button_ = new StandardTextButton(QStringLiteral("Connect"), {},
                                           {.size = ButtonSize::medium, .active = false, .outlined = true},
                                           connect_box_);
  connect_button_->setObjectName(QStringLiteral("connectButton"));
  connect_button_->setFixedWidth(buttonWidth);
  connect_column->addWidget(connect_button_);
  // On the box: a disabled button gets no hover events.
  connect_tooltip_ = new CursorPositionTooltip(connect_box_, QString());
  buttons->addWidget(connect_box_);
  ping_button_box_ = new QWidget(this);
  ping_button_box_->setFixedWidth(buttonWidth);
  auto* ping_column = new QVBoxLayout(ping_button_box_);
  ping_column->setContentsMargins(0, 0, 0, 0);
  ping_button_ = new StandardTextButton(QStringLiteral("Ping IP"), {},
                                        {.size = ButtonSize::medium, .active = false, .outlined = true},
                                        ping_button_box_);
  ping_button_->setObjectName(QStringLiteral("pingButton"));
  ping_button_->setFixedWidth(buttonWidth);
  ping_column->addWidget(ping_button_);
  ping_tooltip_ = new CursorPositionTooltip(ping_button_box_, QString());
  buttons->addWidget(ping_button_box_);
  buttons->addStretch();
  column_->addLayout(buttons);

  ping_box_ = new PingOutputBox(this);
  ping_box_->setVisible(false);
  column_->addWidget(ping_box_);
  column_->addStretch();
  connect(ping_box_, &PingOutputBox::hoveredChanged, this, [this](bool hovered) {
    output_hovered_ = hovered;
    updatePingBox();
  });

  // Needs the buttons and tooltips above, as it ends in updateButtons(), and comes before
  // `last_look` is taken, so that this records the card now shown.
  rebuildCard();

  // The net card follows the custom-port setting and the busy flag, the
  // serial card the busy flag; both sources feed one comparison.
  using CardLook = std::tuple<ConnectionMode, bool, bool>;
  auto card_look = [this]() -> CardLook {
    return {parts_.form->connectionMode(), parts_.settings->zelkNetPortEnabled(),
            isBusy(parts_.state->connectionStatus())};
  };
  // Shared because the handler is copied into three connections. With a copy in each, a change
  // seen through one signal would look new to the others and rebuild the card again.
  auto last_look = std::make_shared<CardLook>(card_look());
  auto follow_card = [this, card_look, last_look] {
    const CardLook now = card_look();
    if (now != *last_look) {
      *last_look = now;
      rebuildCard();
    }
    handleFormChange();
  };
  connect(parts_.settings, &SettingsState::changed, this, follow_card);
  connect(parts_.state, &ZelkState::changed, this, follow_card);
  connect(parts_.form, &ConnectionFormState::changed, this, follow_card);

  connect(new_ports_timer_, &ClockTimer::timeout, this, [this] {
    new_ports_note_.reset();
    updateSerialList();
  });
  connect(poll_timer_, &ClockTimer::timeout, this, [this] {
    // Started again first, so the rhythm does not depend on how long a poll takes. A tick that
    // finds the last poll still waiting is skipped, so two never run at once.
    scheduleNextPoll();
    if (!poll_running_ && parts_.serverState) pollSerialPorts();
  });
  scheduleNextPoll();
  handleFormChange();
}

ConnectionForm::~ConnectionForm() {
  // The process goes with the form; it must not report into a half-gone one.
  if (process_) process_->kill();
}

bool ConnectionForm::busy() const { return isBusy(parts_.state->connectionStatus()); }

void ConnectionForm::rebuildCard() {
  // The texts are taken from the old fields before these go, as the new ones start from `ip_text_`
  // and `port_text_`.
  if (ip_field_) ip_text_ = ip_field_->text();
  if (port_field_) port_text_ = port_field_->text();
  if (card_) {
    // A field of the old card may be handling the event that led here.
    card_->hide();
    card_->deleteLater();
  }
  // Null means that the present card has no such field, and the other methods test for it. The old
  // card lives on until its deferred deletion, so the pointers must not keep naming its fields.
  ip_field_ = nullptr;
  port_field_ = nullptr;
  serial_port_list_ = nullptr;
  baudrate_list_ = nullptr;
  const bool net = parts_.form->connectionMode() == ConnectionMode::net;
  QWidget* content = net ? buildNetCard() : buildSerialCard();
  card_ = new FormCard(net ? QStringLiteral("NET CONFIGURATION") : QStringLiteral("SERIAL / USB CONFIGURATION"),
                       content, {.height = card_height, .indentChild = false, .disabled = busy()}, this);
  card_->setObjectName(QStringLiteral("connectionCard"));
  // After the heading (0) and the type buttons (1). An old card still in the layout moves one
  // place down, hidden and without taking room.
  column_->insertWidget(2, card_);
  updateButtons();
}

QWidget* ConnectionForm::buildNetCard() {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(field_gap);
  const bool idle = !busy();
  const bool custom_port = parts_.settings->zelkNetPortEnabled();
  ConnectionFormState* form = parts_.form;
  ip_field_ = new StandardTextField(
      {.label = QStringLiteral("IP Address"),
       .helperText = default_address_hint,
       .width = custom_port ? narrow_field_width : ip_field_width,
       .enabled = idle,
       .inputRules = ipAddressFormatters(),
       .onChanged =
           [this, form](const QString& text) {
             ip_text_ = text;
             // While busy the field follows the state, not the other way round: handleFormChange()
             // sets its text then, and this check keeps that from being written back.
             if (!busy()) form->setIpAddress(text);
           },
       .onSubmitted =
           [this](const QString&) {
             if (!busy()) connectIfValid();
           },
       .errorText = [this, form]() -> std::optional<QString> {
         if (!should_show_ip_error_) return std::nullopt;
         return ipAddressValidator(form->ipAddress());
       },
       .initialText = ip_text_,
       .suggestions = Suggestions::fromList(form->savedIpAddresses())},
      content);
  ip_field_->setObjectName(QStringLiteral("ipAddressField"));
  ip_field_->lineEdit()->installEventFilter(this);
  row->addWidget(ip_field_);
  if (custom_port) {
    port_field_ = new StandardTextField({.label = QStringLiteral("Port"),
                                         .width = narrow_field_width,
                                         .enabled = idle,
                                         .onChanged =
                                             [this, form](const QString& text) {
                                               port_text_ = text;
                                               if (!busy()) form->setPort(text);
                                             },
                                         .onSubmitted =
                                             [this](const QString&) {
                                               if (!busy()) connectIfValid();
                                             },
                                         .errorText = [form] { return portValidator(form->port()); },
                                         .initialText = port_text_},
                                        content);
    port_field_->setObjectName(QStringLiteral("portField"));
    row->addWidget(port_field_);
  }
  row->addStretch();
  return content;
}

QWidget* ConnectionForm::buildSerialCard() {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(field_gap);
  const bool idle = !busy();
  ConnectionFormState* form = parts_.form;
  serial_port_list_ = new StandardDropdownButton(QStringLiteral("Serial Port"), {}, QVariant(), {}, {}, content);
  serial_port_list_->setObjectName(QStringLiteral("serialPortList"));
  // Without a handler while busy, a choice does not reach the state. None has to be added later,
  // since a change of the busy flag builds a new card.
  if (idle) {
    serial_port_list_->setOnChange([form](const QVariant& value) {
      form->setSerialPort(value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt);
    });
  }
  std::vector<StandardDropdownButton::Entry> rates;
  for (const int rate : offeredBaudrates) rates.push_back({rate, QString::number(rate)});
  baudrate_list_ = new StandardDropdownButton(QStringLiteral("Baudrate"), rates, form->baudrate(), {},
                                              QStringLiteral("4800 is default"), content);
  baudrate_list_->setObjectName(QStringLiteral("baudrateList"));
  if (idle) {
    baudrate_list_->setOnChange([form](const QVariant& value) {
      form->setBaudrate(value.isValid() ? value.toInt() : 4800);
    });
  }
  row->addWidget(serial_port_list_);
  row->addWidget(baudrate_list_);
  row->addStretch();
  updateSerialList();
  return content;
}

QString ConnectionForm::serialHelperText() const {
  // The order matters: a failed poll leaves no list at all, a poll that found nothing leaves an
  // empty one, and only a filled list can carry the note on new ports.
  if (!serial_ports_) return QStringLiteral("Failed to get devices");
  if (serial_ports_->isEmpty()) return QStringLiteral("No devices found");
  if (new_ports_note_) return QStringLiteral("Found new ports: ") + *new_ports_note_;
  return {};
}

void ConnectionForm::updateSerialList() {
  // Polls go on behind the net card, where there is no list to fill; `serial_ports_` keeps the
  // result until a serial card is built.
  if (!serial_port_list_) return;
  std::vector<StandardDropdownButton::Entry> entries;
  for (const QString& port : serial_ports_.value_or(QStringList())) entries.push_back({port, port});
  serial_port_list_->setEntries(std::move(entries));
  // A name missing from the list shows no selection; the state keeps it.
  const auto& selected = parts_.form->serialPort();
  serial_port_list_->setValue(selected ? QVariant(*selected) : QVariant());
  serial_port_list_->setHelperText(serialHelperText());
}

// Says why Connect has no action: in net mode up to two lines, the address first and then the
// port, in serial mode one. Empty while busy or when the form is valid.
QString ConnectionForm::connectTooltip() const {
  if (busy() || parts_.form->isValid()) return {};
  QStringList messages;
  if (parts_.form->connectionMode() == ConnectionMode::net) {
    if (auto message = ipAddressValidator(parts_.form->ipAddress())) messages << *message;
    if (auto message = portValidator(parts_.form->port())) messages << *message;
  } else if (auto message = serialPortValidator(parts_.form->serialPort())) {
    messages << *message;
  }
  return messages.join(u'\n');
}

QString ConnectionForm::pingTooltip() const {
  if (pinging_) return {};
  if (auto message = ipAddressValidator(parts_.form->ipAddress())) return *message;
  return QStringLiteral("Send test messages to configured IP address");
}

void ConnectionForm::updateButtons() {
  const ZelkConnectionStatus status = parts_.state->connectionStatus();
  switch (status) {
    case ZelkConnectionStatus::notConnected:
    case ZelkConnectionStatus::error:
      connect_button_->setLabel(QStringLiteral("Connect"));
      connect_button_->setActive(false);
      connect_button_->setAction(parts_.form->isValid() ? ButtonAction([this] { connectIfValid(); })
                                                        : ButtonAction{});
      break;
    case ZelkConnectionStatus::connecting:
      connect_button_->setLabel(QStringLiteral("Connecting"));
      connect_button_->setActive(true);
      connect_button_->setAction({});
      break;
    case ZelkConnectionStatus::connected:
      connect_button_->setLabel(QStringLiteral("Disconnect"));
      connect_button_->setActive(true);
      connect_button_->setAction(parts_.actions.disconnect ? parts_.actions.disconnect : ButtonAction{});
      break;
    case ZelkConnectionStatus::disconnecting:
      connect_button_->setLabel(QStringLiteral("Disconnecting"));
      connect_button_->setActive(false);
      connect_button_->setAction({});
      break;
  }
  connect_tooltip_->setText(connectTooltip());
  net_button_->setDisabledState(busy());
  serial_button_->setDisabledState(busy());

  ping_button_box_->setVisible(parts_.form->connectionMode() == ConnectionMode::net);
  // Pinging does not depend on the connection status, so it can be started and cancelled while
  // connected too.
  if (pinging_) {
    ping_button_->setLabel(QStringLiteral("Cancel Ping"));
    ping_button_->setActive(true);
    ping_button_->setAction([this] { cancelPing(); });
  } else {
    ping_button_->setLabel(QStringLiteral("Ping IP"));
    ping_button_->setActive(false);
    ping_button_->setAction(isValidIpAddress(parts_.form->ipAddress()) ? ButtonAction([this] { startPing(); })
                                                                       : ButtonAction{});
  }
  ping_tooltip_->setText(pingTooltip());
}

void ConnectionForm::handleFormChange() {
  ConnectionFormState* form = parts_.form;
  // The user cannot type while busy: the field shows the address Connect
  // will use, also one that a change finished during a Disconnect gave the
  // unit.
  if (busy()) {
    // Shows the cleaned address, and one the change-IP field gave the unit.
    const QString ip = form->ipAddress().value_or(QString());
    if (ip_field_ && ip_field_->text() != ip) ip_field_->setText(ip);
    ip_text_ = ip;
    if (port_field_ && port_field_->text() != form->port()) port_field_->setText(form->port());
    port_text_ = form->port();
  }
  if (ip_field_) {
    ip_field_->setSuggestions(Suggestions::fromList(form->savedIpAddresses()));
    ip_field_->refresh();
  }
  if (port_field_) port_field_->refresh();
  updateSerialList();
  updateButtons();
}

bool ConnectionForm::eventFilter(QObject* watched, QEvent* event) {
  // The flag is not set back to false, so once the field has been left its error follows the
  // typing. The event itself is only watched and passed on.
  if (ip_field_ && watched == ip_field_->lineEdit() && event->type() == QEvent::FocusOut && !should_show_ip_error_) {
    should_show_ip_error_ = true;
    ip_field_->refresh();
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionForm::connectIfValid() {
  ConnectionFormState* form = parts_.form;
  // Enter in a field arrives here without passing the button, so the checks the button relies on
  // are made again.
  if (busy()) return;
  if (!form->isValid()) {
    // Refused with the field's reason at once, not only once the field has
    // been left (the port's is always shown).
    should_show_ip_error_ = true;
    if (ip_field_) ip_field_->refresh();
    return;
  }
  // Dereferencing the port here and the address below rests on isValid() having just accepted the
  // form.
  if (form->connectionMode() == ConnectionMode::serialPort) {
    if (parts_.actions.serialConnect) parts_.actions.serialConnect(*form->serialPort(), form->baudrate());
    return;
  }
  const QString cleaned = cleanIpAddress(*form->ipAddress());
  form->setIpAddress(cleaned);
  ip_text_ = cleaned;
  if (ip_field_) ip_field_->setText(cleaned);
  if (parts_.actions.netConnect) parts_.actions.netConnect(cleaned, form->port().toInt());
  // At once, whatever becomes of the connection.
  form->addSavedIpAddress(cleaned);
}

// --- serial-port poll

void ConnectionForm::scheduleNextPoll() { poll_timer_->start(pollInterval); }

QCoro::Task<void> ConnectionForm::pollSerialPorts() {
  // The form may be deleted during a wait. The coroutine's own variables outlive it, members do
  // not, so `self` is tested after waiting before a member is touched.
  const QPointer<ConnectionForm> self(this);
  poll_running_ = true;
  std::optional<QStringList> ports;
  bool answered = false;
  try {
    // A need like any other: without an API the wait asks for a fresh
    // zelk-studio, and a wait that gets none is a failed poll.
    const auto connection = co_await parts_.serverState->getConnection(apiWaitLimit);
    if (!self) co_return;
    // Tells a failed poll from an abandoned one: a wait that ends without a connection has
    // answered and is shown as a failure, while a wait that throws leaves the list as it was.
    answered = true;
    if (connection) {
      auto result = co_await connection->getSerialPorts();
      if (result) ports = std::move(*result);
    }
  } catch (...) {
    // Cancelled with the app: the mark goes, nothing else changes.
  }
  if (!self) co_return;
  poll_running_ = false;
  if (answered) applyPoll(ports);
}

void ConnectionForm::applyPoll(const std::optional<QStringList>& ports) {
  // A failure clears the known ports but not the selection or `ports_loaded_`. If a list had been
  // loaded before, the next one has nothing to compare with and all its ports are named as new.
  if (!ports) {
    new_ports_timer_->stop();
    new_ports_note_.reset();
    serial_ports_.reset();
    updateSerialList();
    updateButtons();
    return;
  }
  // The first list is only the starting point: no ports are announced, and a selected port that is
  // missing from it stays selected.
  if (!ports_loaded_) {
    serial_ports_ = ports;
    ports_loaded_ = true;
    updateSerialList();
    return;
  }
  if (serial_ports_ == ports) return;
  new_ports_timer_->stop();
  QStringList added;
  // From COM1, COM3 to COM3, COM4 the note reads COM4, and a selected COM1 is cleared below. A
  // list that only lost ports gives an empty note and removes the old one.
  for (const QString& port : *ports) {
    if (!serial_ports_ || !serial_ports_->contains(port)) added << port;
  }
  const QString note = added.join(QStringLiteral(", "));
  if (note.isEmpty()) {
    new_ports_note_.reset();
  } else {
    new_ports_note_ = note;
    new_ports_timer_->start(std::chrono::duration_cast<Milliseconds>(newPortsNoteDuration));
  }
  // Stored before the selection is cleared, because that change comes back through
  // handleFormChange(), which refills the list from here.
  serial_ports_ = ports;
  const auto& selected = parts_.form->serialPort();
  if (selected && !ports->contains(*selected)) {
    parts_.form->setSerialPort(std::nullopt);
  }
  updateSerialList();
}

// --- ping

void ConnectionForm::startPing() {
  ConnectionFormState* form = parts_.form;
  if (pinging_ || !isValidIpAddress(form->ipAddress())) return;
  // A box still fading out comes back with a fade; a new one is there at once.
  const bool box_shown = output_.has_value();
  output_.reset();
  pinging_ = true;
  // Cleaned: ping reads a part with a leading zero as octal. One element of
  // the argument vector, checked first, so it can carry no option.
  process_ = parts_.ping.create({cleanIpAddress(*form->ipAddress())}, this);
  // Kept as the identity of this run: after a cancel, `process_` is null or names a newer process,
  // and a late end or start failure of the old one is ignored.
  RunningProcess* process = process_;
  connect(process, &RunningProcess::outputReceived, this, &ConnectionForm::receivePingOutput);
  connect(process, &RunningProcess::outputEnded, this, [this, process] {
    if (process == process_) pingEnded(std::nullopt);
  });
  connect(process, &RunningProcess::failedToStart, this, [this, process](const QString& reason) {
    if (process == process_) pingEnded(QStringLiteral("Ping could not be started: ") + reason);
  });
  ping_box_->setText(QString());
  if (!box_shown) ping_box_->setOpacityNow(1);
  updatePingBox();
  updateButtons();
  // Last, so that a report during the start finds the connections, the flag and the box ready.
  process->run();
}

void ConnectionForm::receivePingOutput(const QString& text) {
  if (!pinging_) return;
  // Blank space is cut only from the start of the first piece; later pieces are added as they
  // come, so line breaks between them stay.
  if (!output_) {
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) ++start;
    output_ = text.mid(start);
  } else {
    *output_ += text;
  }
  ping_box_->setText(*output_);
  updatePingBox();
}

void ConnectionForm::pingEnded(std::optional<QString> failure) {
  // A start failure takes the place of the output. Without either, `output_` stays unset and the
  // box is hidden at once rather than faded.
  if (failure) output_ = *failure;
  pinging_ = false;
  // Deferred, since this runs inside a signal of that very process.
  if (process_) process_->deleteLater();
  process_ = nullptr;
  ping_box_->setText(output_.value_or(QString()));
  updatePingBox();
  updateButtons();
}

void ConnectionForm::cancelPing() {
  if (!pinging_) return;
  if (process_) {
    process_->kill();
    process_->deleteLater();
  }
  process_ = nullptr;
  // Unlike a ping that ended by itself, a cancelled one leaves no text, so the box disappears
  // without fading.
  output_.reset();
  pinging_ = false;
  updatePingBox();
  updateButtons();
}

// Shows the box while a ping runs or its text remains. Pointing at the box holds it at full
// opacity or turns a fade-out back, and leaving it lets the fade begin anew.
void ConnectionForm::updatePingBox() {
  const bool shown = pinging_ || output_.has_value();
  if (!shown) {
    ping_box_->setVisible(false);
    ping_box_->setOpacityNow(1);
    return;
  }
  ping_box_->setVisible(true);
  const double target = pinging_ || output_hovered_ ? 1.0 : 0.0;
  // Runs only when a fade to 0 completes. Clearing the text makes the nested call take the hiding
  // branch above, which ends the chain.
  ping_box_->fadeTo(target, [this] {
    output_.reset();
    output_hovered_ = false;
    updatePingBox();
  });
}

}  // namespace smoke_manager
