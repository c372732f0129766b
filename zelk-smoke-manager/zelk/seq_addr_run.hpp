// One run of sequential addressing: offers of the next address, the blink
// of a module that took one, and the checks of the modules given earlier.
// The loop worker calls `step` once per cycle after its own queue checks.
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

  SeqAddrRun(GroupStation start, Clock& clock);

  // None once 63:59 has been given.
  const std::optional<GroupStation>& next() const { return next_; }
  // An update of the next address, picked up between cycles.
  void setNext(GroupStation next) { next_ = next; }
  // Told when a module has taken an address and again once it is
  // identified, before the step reports it: the run then stands past that
  // address, and the module is listed with what is known of it.
  void onGiven(std::function<void(const SeqAddrInfo&)> given) { given_ = std::move(given); }
  // Told when an address taken to be given until a module was looked for
  // there turned out free: the run stands at it again.
  void onFreeAgain(std::function<void()> free) { free_again_ = std::move(free); }
  // Told each time what is known of the offer made last changes: at its
  // start, while it is under way, and once it was answered.
  void onOffer(std::function<void(const zelk_loop_messages::SeqAddrOffer&)> offered) {
    offered_ = std::move(offered);
  }

  // An offer, a blink or a check, whichever is due.
  QCoro::Task<void> step(zelk_client::Zelk& zelk, ResponseSink send);

  const std::vector<GroupStation>& addressed() const { return addressed_; }
  // None before the first offer.
  const std::optional<zelk_loop_messages::SeqAddrOffer>& lastOffer() const { return last_offer_; }

 private:
  using Result = std::variant<ZelkCommunicationError, ModuleDevice>;

  // Whether a module took the address, and what it answered to its
  // enquiry when the run had to look for it there.
  struct Taken {
    bool taken = false;
    std::optional<Result> identified{};
  };

  QCoro::Task<void> offer(zelk_client::Zelk& zelk, const ResponseSink& send);
  QCoro::Task<Taken> offerForm(zelk_client::Zelk& zelk, GroupStation address, zelk_client::Zelk::SeqAddrForm form);
  void standPast(GroupStation address, const Result& result);
  QCoro::Task<void> blink(zelk_client::Zelk& zelk);
  QCoro::Task<void> checkAgain(zelk_client::Zelk& zelk, const ResponseSink& send);
  QCoro::Task<void> startBlinking(zelk_client::Zelk& zelk, GroupStation address);

  std::function<void(const SeqAddrInfo&)> given_;
  std::function<void()> free_again_;
  std::function<void(const zelk_loop_messages::SeqAddrOffer&)> offered_;
  void tellOffer() {
    if (offered_ && last_offer_) offered_(*last_offer_);
  }
  Clock& clock_;
  std::optional<GroupStation> next_;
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
