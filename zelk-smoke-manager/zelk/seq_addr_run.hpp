// One run of sequential addressing: offers of the next address, the blink
// of a module that took one, and the checks of the modules given earlier.
// The loop worker calls `step` once per cycle after its own queue checks.
//
// Only the bus gives an address: a module's answer to the offer, or, where
// that answer was lost, a module found at the address afterwards. An offer
// or a look that did not reach the bus gives nothing; the run waits, says
// why, and asks again once the bus answers.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "os/clock.hpp"
#include "zelk/module_commands.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

class SeqAddrRun {
 public:
  // Offers are due at least this often while earlier modules are checked.
  static constexpr auto offer_interval = std::chrono::milliseconds{500};
  static constexpr auto blink_interval = std::chrono::seconds{1};
  static constexpr int blinks = 3;

  // `unseen`: an address offered before whose answer was not seen; it is
  // looked for there first.
  SeqAddrRun(GroupStation start, Clock& clock, std::optional<GroupStation> unseen = std::nullopt);

  // None once 63:59 has been given.
  const std::optional<GroupStation>& next() const { return next_; }
  // An update of the next address, picked up between cycles.
  void setNext(GroupStation next) { next_ = next; }
  // An offer whose answer was not seen, looked for before anything else is
  // offered; none when every offer was answered.
  const std::optional<GroupStation>& unseen() const { return unseen_; }
  // Told when a module has taken an address and again once it is
  // identified, before the step reports it: the run then stands past that
  // address, and the module is listed with what is known of it.
  void onGiven(std::function<void(const SeqAddrInfo&)> given) { given_ = std::move(given); }
  // Told when the address offered next or the unseen offer changed within
  // a step: where a run cut now would start again.
  void onStandingChanged(std::function<void()> changed) { standing_changed_ = std::move(changed); }
  // Told each time what is known of the offer made last changes: at its
  // start, while it is under way, and once it was answered.
  void onOffer(std::function<void(const zelk_loop_messages::SeqAddrOffer&)> offered) {
    offered_ = std::move(offered);
  }

  // An offer, a blink or a check, whichever is due. True when the run
  // could not reach the bus and waits for it.
  QCoro::Task<bool> step(zelk_client::Zelk& zelk, ResponseSink send);

  const std::vector<GroupStation>& addressed() const { return addressed_; }
  // None before the first offer.
  const std::optional<zelk_loop_messages::SeqAddrOffer>& lastOffer() const { return last_offer_; }

 private:
  using Result = std::variant<ZelkCommunicationError, ModuleDevice>;

  QCoro::Task<bool> offer(zelk_client::Zelk& zelk, const ResponseSink& send);
  // Looks for a module at the unseen address.
  QCoro::Task<bool> lookAtUnseen(zelk_client::Zelk& zelk, const ResponseSink& send);
  QCoro::Task<void> take(zelk_client::Zelk& zelk, const ResponseSink& send, GroupStation address,
                         std::optional<Result> identified);
  void standPast(GroupStation address, const Result& result);
  // What the run says of the bus when it changed: why it waits, or none
  // once the bus answers again.
  void tell(const ResponseSink& send, std::optional<ZelkCommunicationError> reason);
  QCoro::Task<void> blink(zelk_client::Zelk& zelk);
  QCoro::Task<void> checkAgain(zelk_client::Zelk& zelk, const ResponseSink& send);
  QCoro::Task<void> startBlinking(zelk_client::Zelk& zelk, GroupStation address);

  std::function<void(const SeqAddrInfo&)> given_;
  std::function<void()> standing_changed_;
  std::function<void(const zelk_loop_messages::SeqAddrOffer&)> offered_;
  void tellOffer() {
    if (offered_ && last_offer_) offered_(*last_offer_);
  }
  void tellStanding() {
    if (standing_changed_) standing_changed_();
  }
  Clock& clock_;
  std::optional<GroupStation> next_;
  std::optional<GroupStation> unseen_;
  // What the run said last of the bus: why it waits, or none once it
  // answered. Nothing at the start: a run taken up after a lost gateway
  // says once that the bus answers.
  std::optional<std::optional<ZelkCommunicationError>> told_;
  TimePoint offer_started_;
  std::vector<GroupStation> addressed_;
  std::map<GroupStation, Result> results_;
  std::optional<GroupStation> blink_target_;
  int blink_count_ = 0;
  TimePoint blink_started_;
  std::optional<std::size_t> check_position_;
  std::optional<zelk_loop_messages::SeqAddrOffer> last_offer_;
};

}  // namespace smoke_manager
