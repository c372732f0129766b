// Which message the info bar shows and what it says: a model of its own,
// fed with a snapshot of the state, timing its short-lived messages on the
// injectable clock, so it runs and is tested without a window.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "os/clock.hpp"
#include "os/dff_types.hpp"
#include "state_management/zelk_state.hpp"

namespace smoke_manager {

class AddDffState;
class ClockTimer;

// In the order of the bar's message kinds; the choice ranks them otherwise.
enum class InfoBarMode {
  hidden,
  connectionError,
  connectionSuccessful,
  disconnection,
  dffOpen,
  dffError,
  seqAddr,
  searching,
  identifyingModule,
  changingIpAddress,
  changeIpAddressSuccessful,
  changeIpAddressError,
  functionTestError,
  shortCircuit,
  searchIncomplete,
  detectorsNotReset,
  writeLeftUnfinished,
};
ZELK_SM_ENUM_TEXT(InfoBarMode, "hidden", "connectionError", "connectionSuccessful", "disconnection", "dffOpen",
                  "dffError", "seqAddr", "searching", "identifyingModule", "changingIpAddress",
                  "changeIpAddressSuccessful", "changeIpAddressError", "functionTestError", "shortCircuit",
                  "searchIncomplete", "detectorsNotReset", "writeLeftUnfinished");

// What the bar reads of the state at one moment.
struct InfoBarInputs {
  ZelkConnectionStatus connectionStatus = ZelkConnectionStatus::notConnected;
  std::optional<ConnectionErrorInfo> connectionError{};
  ProcessStatus seqAddrStatus = ProcessStatus::notStarted;
  ProcessStatus searchingStatus = ProcessStatus::notStarted;
  std::optional<GroupStation> searchingAt{};
  std::size_t searchResultsLength = 0;
  std::optional<SearchUnaskedAddress> searchUnasked{};
  std::optional<DetectorsLeftInAlarm> detectorsLeftInAlarm{};
  // What the last write sequence left unfinished, in its closing words.
  std::optional<QString> sequenceLeftUnfinished{};
  std::size_t seqAddrResultsLength = 0;
  bool isChangingIpAddress = false;
  std::optional<ChangeIpAddressError> changeIpAddressError{};
  std::optional<TimePoint> changeIpAddressErrorTime{};
  std::vector<int> changeIpAddressUnconfirmedWriteBacks{};
  std::optional<TimePoint> changeIpAddressSuccessTime{};
  std::optional<DffError> dffError{};
  std::optional<TimePoint> dffErrorTime{};
  std::optional<FunctionTestError> functionTestError{};
  std::optional<TimePoint> functionTestErrorTime{};
  std::size_t openDffsCount = 0;
  bool identifyingModule = false;
  // The identified result's address; none once that result has gone.
  std::optional<GroupStation> identifyingAddress{};
  // Central unit information: whether it is held, its short flags and its
  // IP address.
  bool hasCentralUnitInfo = false;
  bool shortedToAC = false;
  bool shortedToDC = false;
  bool shortedToGround = false;
  std::optional<QString> centralIpAddress{};
  OpenReason addDffOpenReason = OpenReason::closed;
};

InfoBarInputs readInfoBarInputs(const ZelkState& state, const AddDffState& addDff);

// How long a short-lived message stays; none for the others.
std::optional<Milliseconds> infoBarTimeLimit(InfoBarMode mode);

// The dismissed flags and the event times seen when their message was last
// chosen. nextMode re-arms the flags, then takes the first rule that holds.
class InfoBarChoice {
 public:
  InfoBarMode nextMode(const InfoBarInputs& inputs);
  // The message's time limit ran out.
  void dismiss(InfoBarMode mode);
  bool isDismissed(InfoBarMode mode) const;

 private:
  bool* flagOf(InfoBarMode mode);

  bool connection_error_ = false;
  bool connection_successful_ = false;
  bool disconnection_ = true;
  bool dff_error_ = false;
  bool change_ip_successful_ = true;
  bool change_ip_error_ = false;
  bool function_test_error_ = false;
  std::optional<TimePoint> change_ip_success_time_;
  std::optional<TimePoint> change_ip_error_time_;
  std::optional<TimePoint> dff_error_time_;
  std::optional<TimePoint> function_test_error_time_;
};

enum class InfoBarColours { primary, error, amber };
enum class InfoBarAction { stopSeqAddr, stopSearch, stopIdentifying, closeDffs, addDffFile };

struct InfoBarMessage {
  InfoBarColours colours = InfoBarColours::primary;
  QString text{};
  // The action's text is shown whenever there is one; the action itself
  // may be absent, and a click then does nothing.
  std::optional<QString> actionText{};
  std::optional<InfoBarAction> action{};
  bool actionTextMonoColor = false;
  friend bool operator==(const InfoBarMessage&, const InfoBarMessage&) = default;
};

InfoBarMessage infoBarMessage(InfoBarMode mode, const InfoBarInputs& inputs);

// The background and text colour of a message.
QColor infoBarBackground(InfoBarColours colours);
QColor infoBarTextColour(InfoBarColours colours);

// The choice over time: refresh() after every change of the state, and the
// mode's time limit runs on the clock's timer. modeChanged() is emitted
// whenever the chosen kind changes, by a state change or a time limit.
class InfoBarModel final : public QObject {
  Q_OBJECT

 public:
  using Reader = std::function<InfoBarInputs()>;
  explicit InfoBarModel(Reader read, QObject* parent = nullptr);

  InfoBarMode mode() const { return mode_; }
  InfoBarMessage message() const { return infoBarMessage(mode_, read_()); }
  // Chooses again from the state as it is now.
  void refresh();

 signals:
  void modeChanged(InfoBarMode mode);

 private:
  void startModeTimeout();
  void modeTimeout(InfoBarMode timedOut);

  Reader read_;
  InfoBarChoice choice_;
  InfoBarMode mode_ = InfoBarMode::hidden;
  ClockTimer* timer_;
  InfoBarMode timed_mode_ = InfoBarMode::hidden;
};

}  // namespace smoke_manager
