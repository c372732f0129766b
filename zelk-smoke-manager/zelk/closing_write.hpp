// A close that waits for a write to a unit. The bus worker finishes the
// write sequence under way at the unit's own pace before it lets go of the
// bus; each exchange of the sequence ends within the bus's time-out, so the
// wait lasts as long as the frames left take and no longer. Meanwhile the
// window says what it finishes. A second close ends it sooner: the bus is
// closed after the exchange under way, the sequence stops there, and the
// window says which unit it left unfinished and what that unit now holds.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "os/log.hpp"
#include "state_management/zelk_state.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

class ClosingWrite : public QObject {
  Q_OBJECT

 public:
  // A CFG upload writes through its own window, which zelk-studio keeps
  // until the upload has ended; the close does not wait for it.
  enum class Kind { ipChange, addressChange, seqAddr, watchdogs, detectorReset, globalFunctionTest, cfgUpload };

  // After a forced end the bus worker has let go of the bus within this: the
  // exchange under way, the release of the bus, and the pauses a request
  // takes to end through its failure.
  static constexpr std::chrono::milliseconds forcedEndLimit =
      zelk_client::Zelk::call_timeout + zelk_client::Zelk::close_timeout + std::chrono::seconds{2};

  struct Context {
    Kind kind;
    // How the report names the central unit: "the central unit at 127.0.0.5".
    QString centralUnit;
    zelk_loop_messages::ZelkLoopRequestPort requests;
    zelk_loop_messages::ZelkLoopReplyPort replies;
    std::shared_ptr<Logger> logger;
  };

  // Listens to the bus worker's answers from now on.
  explicit ClosingWrite(Context context, QObject* parent = nullptr);
  // Refuses the bus worker's later answers.
  ~ClosingWrite() override;

  Kind kind() const { return context_.kind; }
  // The bus worker writes to the unit itself: the close waits for it.
  bool holdsTheClose() const { return context_.kind != Kind::cfgUpload; }
  // What the close finishes: "Finishing the IP address change".
  QString note() const;
  // The second close: the bus is closed once the exchange under way has
  // ended. Until the bus worker says what it left, the report says the
  // sequence was stopped.
  void forceEnd();
  bool forced() const { return forced_; }
  // Which unit was left unfinished and what it now holds; none while the
  // write may still end whole, or once it did.
  const std::optional<QString>& leftUnfinished() const { return leftUnfinished_; }

 signals:
  // leftUnfinished() changed.
  void changed();

 private:
  void onReply(const zelk_loop_messages::ZelkLoopReply& reply);
  void onResponse(const zelk_loop_messages::ZelkLoopResponse& response);
  // None: not the sequence's last word. Else what it left unfinished, none
  // when it ended whole or left the unit as it was.
  std::optional<std::optional<QString>> judge(const zelk_loop_messages::ZelkLoopResponse& response) const;
  // What a forced end says before (or without) the bus worker's own word.
  QString stoppedText() const;
  void setLeftUnfinished(std::optional<QString> text);

  Context context_;
  MessagePort<zelk_loop_messages::ZelkLoopReply>::Subscription subscription_;
  bool forced_ = false;
  // The sequence answered: ended whole, failed, or told what it left.
  bool answered_ = false;
  std::optional<QString> leftUnfinished_;
};

// The report of an IP change that failed without leaving the unit as it was:
// the numbers and EEPROM 0 it was last seen to hold ("?" where a write got no
// answer). `centralUnit` names the unit as in ClosingWrite::Context.
QString ipChangeLeftText(const QString& centralUnit, const zelk_loop_messages::HeldParameters& held);

// What a reset of detectors left in alarm: none when it reached every
// address and reset every detector in alarm there.
std::optional<DetectorsLeftInAlarm> detectorsLeftBy(
    const zelk_loop_messages::FinishedResettingDetectorsResponse& finished);
// The report of a reset that left detectors: those it reset, and those it
// did not.
QString detectorResetLeftText(const zelk_loop_messages::FinishedResettingDetectorsResponse& finished);
// The reports of the sequences a forced end stopped: which modules took the
// new watchdog and which hold the old one, which module types were started,
// and the address offered last and whether a module took it.
QString watchdogsLeftText(const zelk_loop_messages::SetWatchdogFailedResponse& failed);
QString globalTestLeftText(const zelk_loop_messages::FinishedStartingGlobalFunctionTestResponse& finished);
QString seqAddrLeftText(const zelk_loop_messages::SeqAddrFinishedResponse& finished);

}  // namespace smoke_manager
