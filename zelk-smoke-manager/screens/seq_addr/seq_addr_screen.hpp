// The sequential addressing screen: the next address to offer with its
// steps, Start / Stop, an animation and instruction for the technician, and
// the modules addressed in this run.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "os/clock.hpp"
#include "zelk/central_unit_types.hpp"
#include "zelk_client/zelk_exceptions.hpp"

class QMovie;

namespace smoke_manager {

class AddressPicker;
class ClockTimer;
class ColumnWidthState;
class CursorPositionTooltip;
class FormCard;
class SettingsState;
class StandardTextButton;
class StyledText;
class ZelkController;
class ZelkState;

// What the screen asks of the controller, as plain calls.
struct SeqAddrActions {
  std::function<void(GroupStation first)> startSeqAddr{};
  std::function<void()> stopSeqAddr{};
  std::function<void(GroupStation address)> setSeqAddrAddress{};
};

SeqAddrActions seqAddrActionsFor(ZelkController& controller);

// What the info panel shows.
enum class SeqAddrInfoStatus { addressingStart, moduleAddressed, waiting, notAddressing };

// The pictures of the panel, in the resources.
namespace seq_addr_animations {
inline constexpr const char* addressingStart = ":/smoke_manager/assets/seq_addr/addressing_start.gif";
inline constexpr const char* moduleAddressed = ":/smoke_manager/assets/seq_addr/module_addressed.gif";
inline constexpr const char* waiting = ":/smoke_manager/assets/seq_addr/waiting.gif";
}  // namespace seq_addr_animations

inline constexpr Milliseconds addressingStartShownFor{3120};
inline constexpr Milliseconds moduleAddressedShownFor{4320};

class SeqAddrScreen final : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    ZelkState* state = nullptr;
    SettingsState* settings = nullptr;
    ColumnWidthState* columnWidths = nullptr;
    SeqAddrActions actions{};
  };

  explicit SeqAddrScreen(Parts parts, QWidget* parent = nullptr);
  ~SeqAddrScreen() override;

  SeqAddrInfoStatus infoStatus() const { return info_status_; }
  bool isCoolingDown() const { return cooldown_; }
  FormCard* addressCard() const { return address_card_; }
  AddressPicker* addressPicker() const { return picker_; }
  StandardTextButton* previousButton() const { return previous_; }
  StandardTextButton* nextButton() const { return next_; }
  StandardTextButton* startButton() const { return start_; }
  CursorPositionTooltip* startTooltip() const { return start_tooltip_; }
  StyledText* infoText() const { return info_text_; }
  // The animation shown now; none for the plain area.
  QMovie* shownAnimation() const;
  QWidget* resultsArea() const { return results_; }

 private:
  void handleZelkState();
  void handleCooldown();
  void setInfoStatus(SeqAddrInfoStatus status);
  void expireInfoStatus();
  void redrawControls();
  void redrawInfoPanel();
  void redrawInfoText();
  bool canEditAddress() const;

  ZelkState* state_;
  SettingsState* settings_;
  ColumnWidthState* column_widths_;
  SeqAddrActions actions_;

  SeqAddrInfoStatus info_status_;
  bool cooldown_ = false;
  ClockTimer* cooldown_timer_;
  std::optional<TimePoint> cooldown_end_seen_;
  std::optional<TimePoint> addressed_time_seen_;
  ClockTimer* expiry_timer_;
  // The text area's two observed values, as last drawn.
  std::optional<GroupStation> drawn_address_;
  std::optional<TimePoint> drawn_last_result_;
  std::optional<zelk_client::ZelkCommunicationError> drawn_waiting_for_;

  FormCard* address_card_;
  AddressPicker* picker_;
  StandardTextButton* previous_;
  StandardTextButton* next_;
  StandardTextButton* start_;
  CursorPositionTooltip* start_tooltip_;
  class AnimationArea;
  AnimationArea* animation_area_;
  StyledText* info_text_;
  QWidget* results_;
  QPointer<QMovie> addressing_start_movie_;
  QPointer<QMovie> module_addressed_movie_;
  QPointer<QMovie> waiting_movie_;
};

}  // namespace smoke_manager
