/*
 * Decides which single message the info bar shows and words it. readInfoBarInputs copies what
 * matters from the two state objects into plain values, InfoBarChoice::nextMode picks a mode from
 * them by priority, and infoBarMessage turns mode and values into text, colours and action.
 * InfoBarModel ties these together: refresh chooses again, and a mode with a time limit starts a
 * timer that dismisses it and refreshes once more. InfoBarChoice remembers what has been
 * dismissed, and forgets it when the connection status moves on or an event with another time
 * arrives.
 */
#include "widgets/info_bar/info_bar_model.hpp"

#include <QStringList>

#include "state_management/popup_states.hpp"
#include "styles/theme.hpp"
#include "zelk/error_texts.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

// How long the passing messages stay. Modes without a limit here last until the inputs no longer
// call for them or a more urgent one takes over.
constexpr auto connection_successful_limit = std::chrono::seconds{3};
constexpr auto disconnection_limit = std::chrono::seconds{3};
constexpr auto connection_error_limit = std::chrono::seconds{8};
constexpr auto dff_error_limit = std::chrono::seconds{5};
constexpr auto change_ip_error_limit = std::chrono::seconds{5};
constexpr auto change_ip_successful_limit = std::chrono::seconds{3};
constexpr auto function_test_error_limit = std::chrono::seconds{10};

// Fixed rather than taken from the theme, like the amber background it is paired with.
const QColor amber_text = QColor::fromRgba(0xFF2F302F);

// Stopping still counts as running, so the message stays until the process has really ended.
bool isRunning(ProcessStatus status) { return status == ProcessStatus::ongoing || status == ProcessStatus::stopping; }

// A held event time that is not the one seen when its message was chosen.
bool isNewTime(const std::optional<TimePoint>& held, const std::optional<TimePoint>& recorded) {
  // No held time means no event, hence nothing new. A held time with none recorded is new, as is
  // one that differs from the recorded time.
  return held.has_value() && held != recorded;
}

QString connectionErrorText(const std::optional<ConnectionErrorInfo>& held) {
  // The status can be error with no details held; the message then stays general.
  if (!held) return QStringLiteral("Connection Error");
  QString text;
  switch (held->error) {
    case ConnectionError::connectionFailureNet:
      text = QStringLiteral(
          "Failed to connect to central unit. Please verify the IP-address and that you are on the same network.");
      break;
    case ConnectionError::connectionFailureCom:
      text = QStringLiteral(
          "Failed to connect to central unit. Please verify that the central unit is connected and that other ZELK "
          "applications are closed.");
      break;
    case ConnectionError::reconnectionFailureDff:
      text = QStringLiteral(
          "Failed to reconnect to central unit after closing status / advanced settings. Please try connecting "
          "again.");
      break;
    case ConnectionError::reconnectionFailureCfg:
      text = QStringLiteral("Failed to reconnect to central unit after uploading CFG. Please try connecting again.");
      break;
    case ConnectionError::reconnectionFailureChangeIp:
      text = QStringLiteral(
          "Failed to reconnect to central unit after changing IP-address. Please verify that you are on the correct "
          "network.");
      break;
    case ConnectionError::unsupportedQuelmarDoskCentralUnit:
      text = QStringLiteral(
          "Quelmar Dosk system is not supported. DO NOT USE ZELK SOFTWARE with this smoke control system.");
      break;
    case ConnectionError::zelkServerError:
      text = QStringLiteral("Internal connection error (server). Please report this issue to Kelvarn AB");
      break;
  }
  // The detail follows the sentence after a bar, so the cause of the failure can be read next to
  // the advice.
  if (held->detail) text += QStringLiteral("  |  ") + communicationErrorShortText(*held->detail);
  return text;
}

QString dffErrorText(DffError error) {
  switch (error) {
    case DffError::failedToOpen: return QStringLiteral("Failed to open window");
    case DffError::tooManyDffsOpen: return QStringLiteral("Too many windows open  |  Close one and try again");
    case DffError::notSupported: return QStringLiteral("DFF file not included in ZELK Rivod Aderare");
    case DffError::parseFailure:
      return QStringLiteral("Could not determine which DFF file to open | Please report this issue to Kelvarn");
    case DffError::noDffDir: return QStringLiteral("Unable to find DFF directory");
  }
  return {};
}

QString changeIpErrorText(const std::optional<ChangeIpAddressError>& error) {
  // Follows "Change IP-Address Error: " in the message, so a missing cause reads as "Unknown"
  // there.
  if (!error) return QStringLiteral("Unknown");
  switch (*error) {
    case ChangeIpAddressError::communication: return QStringLiteral("Communication with central unit failed");
    case ChangeIpAddressError::write: return QStringLiteral("Writing to central unit memory failed");
    case ChangeIpAddressError::reconnection: return QStringLiteral("Failed to reconnect to central unit");
  }
  return {};
}

// The EEPROM parameters that a failed change may have left holding a mix of
// old and new numbers.
QString unconfirmedWriteBacksText(const std::vector<int>& parameters) {
  // Adds nothing when all old values were confirmed, and makes front() below valid. {17} ends in
  // "parameter 17", {17, 18} in "parameters 17, 18".
  if (parameters.empty()) return {};
  QStringList numbers;
  for (const int parameter : parameters) numbers << QString::number(parameter);
  return parameters.size() == 1
             ? QStringLiteral("  |  Could not confirm the old value of EEPROM parameter ") + numbers.front()
             : QStringLiteral("  |  Could not confirm the old values of EEPROM parameters ") +
                   numbers.join(QStringLiteral(", "));
}

QString functionTestErrorText(const std::optional<FunctionTestError>& error) {
  if (!error) return QStringLiteral("Faild function testing: Unknown error.");
  switch (*error) {
    case FunctionTestError::failedToStart: return QStringLiteral("Failed function testing: Communication error. Try again.");
    case FunctionTestError::timeout: return QStringLiteral("Failed function testing: The function test took too long.");
    case FunctionTestError::onFire: return QStringLiteral("Failed function testing: Module in fire state.");
  }
  return {};
}

// Tests the flags in a fixed order, so with several set the AC text wins over DC, and ground is
// what remains. It does not check the ground flag itself: nextMode picks this mode only after
// hasShortCircuit has found one of the three.
QString shortCircuitText(const InfoBarInputs& inputs) {
  if (!inputs.hasCentralUnitInfo) return QStringLiteral("ZELK bus short circuit");
  if (inputs.shortedToAC) return QStringLiteral("ZELK bus shorted to +24V AC (G)");
  if (inputs.shortedToDC) return QStringLiteral("ZELK bus shorted to +24C DC");
  return QStringLiteral("ZELK bus shorted to ground (G0)");
}

// Without central unit info the flags say nothing, so no short circuit is reported.
bool hasShortCircuit(const InfoBarInputs& inputs) {
  return inputs.hasCentralUnitInfo && (inputs.shortedToAC || inputs.shortedToDC || inputs.shortedToGround);
}

// The first few detectors the reset left, each with its error, and the
// address from which on it reset none.
QString detectorsNotResetText(const DetectorsLeftInAlarm& left) {
  return QStringLiteral("Smoke detectors not reset: ") + detectorsNotResetList(left) +
         QStringLiteral("  |  They may still be in alarm");
}

}  // namespace

// Takes a snapshot, so that choosing a mode and wording its message need no access to the state
// objects. Values that may be missing stay optional, and the texts have their own wording for
// that.
InfoBarInputs readInfoBarInputs(const ZelkState& state, const AddDffState& addDff) {
  InfoBarInputs inputs{
      .connectionStatus = state.connectionStatus(),
      .connectionError = state.connectionError(),
      .seqAddrStatus = state.seqAddrStatus(),
      .searchingStatus = state.searchingStatus(),
      .searchResultsLength = state.searchResultsLength(),
      .searchUnasked = state.searchUnasked(),
      .detectorsLeftInAlarm = state.detectorsLeftInAlarm(),
      .sequenceLeftUnfinished = state.sequenceLeftUnfinished()
                                    ? std::optional<QString>(state.sequenceLeftUnfinished()->text)
                                    : std::nullopt,
      .seqAddrResultsLength = state.seqAddrResultsOrder().size(),
      .isChangingIpAddress = state.isChangingIpAddress(),
      .changeIpAddressError = state.changeIpAddressError(),
      .changeIpAddressErrorTime = state.changeIpAddressErrorTime(),
      .changeIpAddressUnconfirmedWriteBacks = state.changeIpAddressUnconfirmedWriteBacks(),
      .changeIpAddressSuccessTime = state.changeIpAddressSuccessTime(),
      .dffError = state.dffError(),
      .dffErrorTime = state.dffErrorTime(),
      .functionTestError = state.functionTestError(),
      .functionTestErrorTime = state.functionTestErrorTime(),
      .openDffsCount = state.openDffsCount(),
      .identifyingModule = state.identifyingModule().has_value(),
      .addDffOpenReason = addDff.openReason(),
  };
  if (const auto& at = state.searchingAt()) inputs.searchingAt = GroupStation{at->groupAddress, at->stationAddress};
  if (const auto& id = state.identifyingModule()) {
    // The module being identified may not be among the search results. The mode is still chosen
    // then, but its message has neither address nor Stop.
    if (const SearchResult* result = state.getSearchResult(*id)) {
      const ModuleIdentifier& identifier = identifierOf(*result);
      inputs.identifyingAddress = GroupStation{identifier.groupAddress, identifier.stationAddress};
    }
  }
  if (const auto& info = state.centralUnitInfo()) {
    inputs.hasCentralUnitInfo = true;
    // A field that the central unit did not report counts as false.
    const auto flag = [&](CentralUnitField field) {
      const auto found = info->boolFields.find(field);
      return found != info->boolFields.end() && found->second;
    };
    inputs.shortedToAC = flag(CentralUnitField::shortedToAC);
    inputs.shortedToDC = flag(CentralUnitField::shortedToDC);
    inputs.shortedToGround = flag(CentralUnitField::shortedToGround);
    if (const auto found = info->stringFields.find(CentralUnitField::ipAddress); found != info->stringFields.end()) {
      inputs.centralIpAddress = found->second;
    }
  }
  return inputs;
}

// The modes listed here must be the same as those in flagOf. A timed mode without a flag could not
// be dismissed: nextMode would pick it again after the timeout, refresh would see no change, and
// the message would stay.
std::optional<Milliseconds> infoBarTimeLimit(InfoBarMode mode) {
  switch (mode) {
    case InfoBarMode::connectionSuccessful: return connection_successful_limit;
    case InfoBarMode::disconnection: return disconnection_limit;
    case InfoBarMode::connectionError: return connection_error_limit;
    case InfoBarMode::dffError: return dff_error_limit;
    case InfoBarMode::changeIpAddressError: return change_ip_error_limit;
    case InfoBarMode::changeIpAddressSuccessful: return change_ip_successful_limit;
    case InfoBarMode::functionTestError: return function_test_error_limit;
    default: return std::nullopt;
  }
}

// Points into this object, so dismiss can write through the result. Null means that the mode
// cannot be dismissed and lasts as long as its condition.
bool* InfoBarChoice::flagOf(InfoBarMode mode) {
  switch (mode) {
    case InfoBarMode::connectionError: return &connection_error_;
    case InfoBarMode::connectionSuccessful: return &connection_successful_;
    case InfoBarMode::disconnection: return &disconnection_;
    case InfoBarMode::dffError: return &dff_error_;
    case InfoBarMode::changeIpAddressSuccessful: return &change_ip_successful_;
    case InfoBarMode::changeIpAddressError: return &change_ip_error_;
    case InfoBarMode::functionTestError: return &function_test_error_;
    default: return nullptr;
  }
}

void InfoBarChoice::dismiss(InfoBarMode mode) {
  if (bool* flag = flagOf(mode)) *flag = true;
}

bool InfoBarChoice::isDismissed(InfoBarMode mode) const {
  // flagOf is not const, so the flag is read from a copy; the pointer is used only while that copy
  // exists.
  InfoBarChoice copy = *this;
  const bool* flag = copy.flagOf(mode);
  return flag != nullptr && *flag;
}

// Works in two steps: first it lifts dismissals that no longer apply, then it returns the first
// mode in order of priority whose condition holds. It is more than a query, since choosing an
// event's message records that event's time. That record is how a later event of the same kind is
// told from the one already shown.
InfoBarMode InfoBarChoice::nextMode(const InfoBarInputs& in) {
  using Status = ZelkConnectionStatus;
  // These three are tied to the connection status. Once "Connected" has been dismissed it stays
  // away while the connection lasts; leaving that status lifts the dismissal, so the next
  // connection is announced again.
  if (in.connectionStatus != Status::connected) connection_successful_ = false;
  if (in.connectionStatus != Status::error) connection_error_ = false;
  // Connecting counts as still disconnected, so an attempt that falls back to notConnected does
  // not repeat the message.
  if (in.connectionStatus != Status::notConnected && in.connectionStatus != Status::connecting) disconnection_ = false;
  // These are tied to the time of the event, not its kind. If an error at 10:00 was shown and
  // dismissed, the same error at 10:05 differs from the recorded time and is shown again.
  if (isNewTime(in.dffErrorTime, dff_error_time_)) dff_error_ = false;
  if (isNewTime(in.changeIpAddressSuccessTime, change_ip_success_time_)) change_ip_successful_ = false;
  if (isNewTime(in.changeIpAddressErrorTime, change_ip_error_time_)) change_ip_error_ = false;
  // A plain comparison, unlike the three above: a time that has gone back to none lifts the
  // dismissal too. The message still needs an error to be held.
  if (in.functionTestErrorTime != function_test_error_time_) function_test_error_ = false;

  // Running work comes before everything else. Messages below are only put off: their times are
  // not recorded while they wait, so an error that arrives during a search is shown after it.
  if (isRunning(in.seqAddrStatus)) return InfoBarMode::seqAddr;
  if (isRunning(in.searchingStatus)) return InfoBarMode::searching;
  if (in.isChangingIpAddress) return InfoBarMode::changingIpAddress;
  // The time is recorded only when the message is really chosen. The flag is set later, by
  // dismiss, so until then repeated calls keep giving this mode.
  if (in.changeIpAddressError && !change_ip_error_) {
    change_ip_error_time_ = in.changeIpAddressErrorTime;
    return InfoBarMode::changeIpAddressError;
  }
  // Held back by its flag alone, while the errors around it also need an error to be present.
  if (!change_ip_successful_) {
    change_ip_success_time_ = in.changeIpAddressSuccessTime;
    return InfoBarMode::changeIpAddressSuccessful;
  }
  if (in.dffError && !dff_error_) {
    dff_error_time_ = in.dffErrorTime;
    return InfoBarMode::dffError;
  }
  if (in.functionTestError && !function_test_error_) {
    function_test_error_time_ = in.functionTestErrorTime;
    return InfoBarMode::functionTestError;
  }
  // Has no dismissal and stays while a window is open, covering the connection messages below it.
  if (in.openDffsCount != 0) return InfoBarMode::dffOpen;
  if (in.connectionStatus == Status::notConnected && !disconnection_) return InfoBarMode::disconnection;
  if (in.connectionStatus == Status::error && !connection_error_) return InfoBarMode::connectionError;
  if (in.connectionStatus == Status::connected && !connection_successful_) return InfoBarMode::connectionSuccessful;
  // From here on the conditions are lasting ones without a time limit. They come after the passing
  // messages, which cover them for a few seconds and then let them through again.
  if (hasShortCircuit(in)) return InfoBarMode::shortCircuit;
  if (in.identifyingModule) return InfoBarMode::identifyingModule;
  // Each stays until its sequence runs again.
  if (in.sequenceLeftUnfinished) return InfoBarMode::writeLeftUnfinished;
  if (in.detectorsLeftInAlarm) return InfoBarMode::detectorsNotReset;
  // Stays with the results it leaves incomplete, under everything else.
  if (in.searchUnasked) return InfoBarMode::searchIncomplete;
  return InfoBarMode::hidden;
}

// Depends on its arguments and the fixed texts alone, and changes nothing, so it can be called
// again whenever the values move. An action text without an action is shown but cannot be used.
InfoBarMessage infoBarMessage(InfoBarMode mode, const InfoBarInputs& in) {
  using C = InfoBarColours;
  switch (mode) {
    case InfoBarMode::hidden: return {};
    case InfoBarMode::connectionError: return {.colours = C::error, .text = connectionErrorText(in.connectionError)};
    case InfoBarMode::connectionSuccessful: return {.colours = C::primary, .text = QStringLiteral("Connected to ZELK bus")};
    case InfoBarMode::disconnection: return {.colours = C::amber, .text = QStringLiteral("Disconnected from ZELK bus")};
    case InfoBarMode::dffOpen: {
      // One window gives "1 status / advanced settings window open" with "Close"; three give "3
      // status / advanced settings windows open" with "Close all". Both use the same action.
      const bool several = in.openDffsCount > 1;
      return {.colours = C::amber,
              .text = QString::number(in.openDffsCount) + QStringLiteral(" status / advanced settings window") +
                      (several ? QStringLiteral("s") : QString()) + QStringLiteral(" open  |  ZELK connection paused"),
              .actionText = several ? QStringLiteral("Close all") : QStringLiteral("Close"),
              .action = InfoBarAction::closeDffs};
    }
    case InfoBarMode::dffError: {
      InfoBarMessage message{.colours = C::error,
                             .text = QStringLiteral("Status / advanced settings error:  ") +
                                     (in.dffError ? dffErrorText(*in.dffError) : QString())};
      // An empty optional compares unequal here, so no error also means no offer to add a file.
      if (in.dffError == DffError::notSupported) {
        message.actionText = QStringLiteral("Add DFF file");
        // The add-DFF overlay is open already.
        if (in.addDffOpenReason == OpenReason::closed) message.action = InfoBarAction::addDffFile;
      }
      return message;
    }
    case InfoBarMode::seqAddr:
      return {.colours = C::primary,
              .text = QStringLiteral("Sequentially addressing:  Modules addressed: ") +
                      QString::number(in.seqAddrResultsLength),
              .actionText = QStringLiteral("Stop"),
              .action = in.seqAddrStatus == ProcessStatus::ongoing ? std::optional(InfoBarAction::stopSeqAddr)
                                                                   : std::nullopt,
              .actionTextMonoColor = true};
    case InfoBarMode::searching: {
      const QString at = in.searchingAt ? toAddressStr(in.searchingAt->first, in.searchingAt->second, true)
                                        : QStringLiteral("??:??");
      return {.colours = C::primary,
              .text = QStringLiteral("Searching:  At address: [") + at + QStringLiteral("]  |  Modules found: ") +
                      QString::number(in.searchResultsLength),
              .actionText = QStringLiteral("Stop"),
              .action = in.searchingStatus == ProcessStatus::ongoing ? std::optional(InfoBarAction::stopSearch)
                                                                     : std::nullopt,
              .actionTextMonoColor = true};
    }
    case InfoBarMode::identifyingModule:
      // Without an address there is nothing to name, so the bar keeps its colour and shows no
      // text.
      if (!in.identifyingAddress) return {.colours = C::primary};
      return {.colours = C::primary,
              .text = QStringLiteral("Running identification blink on module [") +
                      toAddressStr(in.identifyingAddress->first, in.identifyingAddress->second) + QStringLiteral("]"),
              .actionText = QStringLiteral("Stop"),
              .action = InfoBarAction::stopIdentifying,
              .actionTextMonoColor = true};
    case InfoBarMode::changingIpAddress:
      return {.colours = C::primary, .text = QStringLiteral("Changing central unit IP-Address")};
    case InfoBarMode::changeIpAddressSuccessful:
      // Without a known address the sentence ends after "to".
      return {.colours = C::primary,
              .text = QStringLiteral("Successfully changed central unit IP-Address to ") +
                      in.centralIpAddress.value_or(QString())};
    case InfoBarMode::changeIpAddressError:
      return {.colours = C::error,
              .text = QStringLiteral("Change IP-Address Error: ") + changeIpErrorText(in.changeIpAddressError) +
                      unconfirmedWriteBacksText(in.changeIpAddressUnconfirmedWriteBacks)};
    case InfoBarMode::functionTestError:
      return {.colours = C::error, .text = functionTestErrorText(in.functionTestError)};
    case InfoBarMode::shortCircuit: return {.colours = C::error, .text = shortCircuitText(in)};
    case InfoBarMode::searchIncomplete:
      // Guards the accesses below: a mode asked for without its value gives an empty message. The
      // next two cases do the same.
      if (!in.searchUnasked) return {};
      return {.colours = C::amber,
              .text = QStringLiteral("Search ended at address [") +
                      toAddressStr(in.searchUnasked->address.first, in.searchUnasked->address.second, true) +
                      QStringLiteral("], which could not be asked (") +
                      communicationErrorShortText(in.searchUnasked->error) +
                      QStringLiteral(")  |  The list may be incomplete")};
    case InfoBarMode::detectorsNotReset:
      if (!in.detectorsLeftInAlarm) return {};
      return {.colours = C::error, .text = detectorsNotResetText(*in.detectorsLeftInAlarm)};
    case InfoBarMode::writeLeftUnfinished:
      if (!in.sequenceLeftUnfinished) return {};
      return {.colours = C::error, .text = *in.sequenceLeftUnfinished};
  }
  return {};
}

// Reads the theme at the time of the call, so a message picks up a changed theme only when it is
// shown again.
QColor infoBarBackground(InfoBarColours colours) {
  switch (colours) {
    case InfoBarColours::primary: return appTheme().primary;
    case InfoBarColours::error: return appTheme().error;
    case InfoBarColours::amber: return warningAmber;
  }
  return {};
}

// Must stay matched with infoBarBackground, since each text colour is meant to be read on the
// background of the same name.
QColor infoBarTextColour(InfoBarColours colours) {
  switch (colours) {
    case InfoBarColours::primary: return appTheme().onPrimary;
    case InfoBarColours::error: return appTheme().onError;
    case InfoBarColours::amber: return amber_text;
  }
  return {};
}

// Chooses no mode yet. The owner calls refresh once it is connected to modeChanged; otherwise it
// would miss the first message.
InfoBarModel::InfoBarModel(Reader read, QObject* parent)
    : QObject(parent), read_(std::move(read)), timer_(clock().createTimer(this)) {
  connect(timer_, &ClockTimer::timeout, this, [this] { modeTimeout(timed_mode_); });
}

// Asks nextMode even if nothing visible changes, because that call also keeps the dismissals and
// times up to date. An unchanged mode returns early, so frequent state changes do not keep
// restarting its time limit.
void InfoBarModel::refresh() {
  const InfoBarMode next = choice_.nextMode(read_());
  if (next == mode_) return;
  mode_ = next;
  // The new mode and its timer are in place before the signal, so a listener that reads the mode
  // or refreshes again finds them settled.
  startModeTimeout();
  emit modeChanged(mode_);
}

void InfoBarModel::startModeTimeout() {
  // Stopped in any case, so the limit of the previous message cannot cut off the new one. A
  // dffError covered by a search after 2 of its 5 seconds was not dismissed, and gets the full 5
  // when it returns.
  timer_->stop();
  if (const auto limit = infoBarTimeLimit(mode_)) {
    // Remembers which mode the timer belongs to, for the timeout handler to dismiss.
    timed_mode_ = mode_;
    timer_->start(*limit);
  }
}

// Dismisses first, since refresh would otherwise choose the same mode again. After "Connected" has
// had its 3 seconds, the refresh moves on to a short circuit if there is one, or to hidden if
// nothing else is waiting.
void InfoBarModel::modeTimeout(InfoBarMode timedOut) {
  choice_.dismiss(timedOut);
  refresh();
}

}  // namespace smoke_manager
