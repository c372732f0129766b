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
#include "zelk/sequence_end.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

class ClosingWrite : public QObject {
  Q_OBJECT

 public:
  // A CFG upload writes through its own window, which zelk-studio keeps
  // until the upload has ended; the close does not wait for it.
  using Kind = WriteSequence;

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

}  // namespace smoke_manager
