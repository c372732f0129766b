// The connection form: how the bus is reached (network central unit or
// serial port), its address or port and baud rate, Connect, and two aids: a
// ping of the typed address and the serial ports polled every second.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>

#include "os/clock.hpp"
#include "os/process_runner.hpp"
#include "widgets/setup/connect_actions.hpp"
#include "zelk/types.hpp"

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace zelk_server_state {
class ZelkServerState;
}

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class ClockTimer;
class ConnectionFormState;
class CursorPositionTooltip;
class FormCard;
class SettingsState;
class StandardDropdownButton;
class StandardTextButton;
class StandardTextField;
class StyledText;
class ZelkState;

// What the form and the screen around it work with.
struct ConnectionParts {
  ConnectionFormState* form = nullptr;
  ZelkState* state = nullptr;
  SettingsState* settings = nullptr;
  zelk_server_state::ZelkServerState* serverState = nullptr;
  ConnectActions actions{};
  ProcessRunner ping = ProcessRunner::ping();
};

inline constexpr std::array<int, 7> offeredBaudrates{300, 600, 1200, 2400, 4800, 9600, 19200};

// NET or SERIAL / USB: a picture over its label.
class ConnectionTypeButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  enum class Look { outlined, filled, hover, pressed };

  ConnectionTypeButton(ConnectionMode mode, ConnectionFormState* form, QWidget* parent = nullptr);

  void setDisabledState(bool disabled);
  bool isDisabledState() const { return disabled_; }
  Look look() const;
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return !disabled_; }
  void accessiblePress() override { select(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void select();
  bool selected() const;

  ConnectionMode mode_;
  ConnectionFormState* form_;
  bool disabled_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  std::array<QPixmap, 4> pictures_{};
};

// The black box under the form that shows the ping's output.
class PingOutputBox final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize boxSize{340, 200};
  static constexpr Milliseconds fadeIn{500};
  static constexpr Milliseconds fadeOut{5000};

  explicit PingOutputBox(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;
  double opacity() const;
  void setOpacityNow(double opacity);
  // Fades to `target`; `done` runs when a fade to zero has ended.
  void fadeTo(double target, std::function<void()> done);

 signals:
  void hoveredChanged(bool hovered);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  StyledText* text_;
  QScrollArea* scroll_;
  QGraphicsOpacityEffect* effect_;
  QVariantAnimation* fade_;
  double target_ = 1;
};

class ConnectionForm final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int formWidth = 340;
  static constexpr int buttonWidth = 152;
  static constexpr Milliseconds pollInterval{1000};
  // A poll that gets no API within this long has failed; the next tick
  // tries again.
  static constexpr Milliseconds apiWaitLimit{10000};
  static constexpr std::chrono::seconds newPortsNoteDuration{10};

  explicit ConnectionForm(ConnectionParts parts, QWidget* parent = nullptr);
  ~ConnectionForm() override;

  void connectIfValid();
  void startPing();
  void cancelPing();

  ConnectionTypeButton* netButton() const { return net_button_; }
  ConnectionTypeButton* serialButton() const { return serial_button_; }
  StandardTextField* ipField() const { return ip_field_; }
  StandardTextField* portField() const { return port_field_; }
  StandardDropdownButton* serialPortList() const { return serial_port_list_; }
  StandardDropdownButton* baudrateList() const { return baudrate_list_; }
  StandardTextButton* connectButton() const { return connect_button_; }
  StandardTextButton* pingButton() const { return ping_button_; }
  PingOutputBox* pingOutput() const { return ping_box_; }
  FormCard* card() const { return card_; }
  // Why Connect is disabled, one message a line; empty when it is not.
  QString connectTooltip() const;
  QString pingTooltip() const;
  bool isPinging() const { return pinging_; }
  // A serial-port request is in flight.
  bool isPolling() const { return poll_running_; }
  // The ports of the last poll; none after a failed one.
  const std::optional<QStringList>& serialPorts() const { return serial_ports_; }
  QString serialHelperText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool busy() const;
  void rebuildCard();
  QWidget* buildNetCard();
  QWidget* buildSerialCard();
  void updateSerialList();
  void updateButtons();
  void handleFormChange();
  void scheduleNextPoll();
  QCoro::Task<void> pollSerialPorts();
  void applyPoll(const std::optional<QStringList>& ports);
  void receivePingOutput(const QString& text);
  void pingEnded(std::optional<QString> failure);
  void updatePingBox();

  ConnectionParts parts_;
  QString ip_text_;
  QString port_text_;
  bool should_show_ip_error_ = false;

  std::optional<QStringList> serial_ports_ = QStringList();
  bool ports_loaded_ = false;
  bool poll_running_ = false;
  std::optional<QString> new_ports_note_;
  ClockTimer* new_ports_timer_;
  ClockTimer* poll_timer_;

  bool pinging_ = false;
  QPointer<RunningProcess> process_;
  std::optional<QString> output_;
  bool output_hovered_ = false;

  QVBoxLayout* column_;
  ConnectionTypeButton* net_button_;
  ConnectionTypeButton* serial_button_;
  FormCard* card_ = nullptr;
  StandardTextField* ip_field_ = nullptr;
  StandardTextField* port_field_ = nullptr;
  StandardDropdownButton* serial_port_list_ = nullptr;
  StandardDropdownButton* baudrate_list_ = nullptr;
  QWidget* connect_box_;
  StandardTextButton* connect_button_;
  CursorPositionTooltip* connect_tooltip_;
  QWidget* ping_button_box_;
  StandardTextButton* ping_button_;
  CursorPositionTooltip* ping_tooltip_;
  PingOutputBox* ping_box_;
};

}  // namespace smoke_manager
