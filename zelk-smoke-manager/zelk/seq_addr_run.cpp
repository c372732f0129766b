#include "zelk/seq_addr_run.hpp"

#include <algorithm>

#include "zelk/module_probe.hpp"
#include "zelk/seq_addr_address.hpp"

namespace smoke_manager {

namespace {

using zelk_client::KnownDeviceType;
namespace messages = zelk_loop_messages;

constexpr int blink_param = 8;
constexpr std::uint16_t blink_value = 256;

ModuleIdentifier at(GroupStation address) { return ModuleIdentifier(address.second, address.first); }

std::variant<ZelkCommunicationError, ModuleDevice> resultOf(
    const zelk_client::ZelkResult<zelk_client::ExtendedTypeEnquiryParts>& parts) {
  if (!parts) return parts.error();
  return ModuleDevice{parts->deviceType, parts->option, parts->variant};
}

bool blinksWhenAddressed(const std::variant<ZelkCommunicationError, ModuleDevice>& result) {
  if (const auto* error = std::get_if<ZelkCommunicationError>(&result)) {
    return *error == ZelkCommunicationError::doubleAddressing;
  }
  const auto& type = std::get<ModuleDevice>(result).deviceType;
  return type && (*type == ZelkDeviceType(KnownDeviceType::gz5) || *type == ZelkDeviceType(KnownDeviceType::gz4));
}

}  // namespace

SeqAddrRun::SeqAddrRun(GroupStation start, Clock& clock, std::optional<GroupStation> unseen)
    : clock_(clock), next_(start), unseen_(unseen), offer_started_(clock.now()), blink_started_(clock.now()) {
  if (unseen_) last_offer_ = messages::SeqAddrOffer{*unseen_, messages::SeqAddrOffer::Taken::unknown};
}

QCoro::Task<bool> SeqAddrRun::step(zelk_client::Zelk& zelk, ResponseSink send) {
  const TimePoint now = clock_.now();
  const bool offer_due = now - offer_started_ >= offer_interval;
  const bool blink_due = blink_target_ && now - blink_started_ >= blink_interval;
  if (offer_due || (!blink_due && !check_position_)) co_return co_await offer(zelk, send);
  if (blink_due) {
    co_await blink(zelk);
  } else {
    co_await checkAgain(zelk, send);
  }
  co_return false;
}

QCoro::Task<bool> SeqAddrRun::offer(zelk_client::Zelk& zelk, const ResponseSink& send) {
  // A module may hold the address offered last: nothing else is offered
  // before the bus says whether one does.
  if (unseen_) co_return co_await lookAtUnseen(zelk, send);
  if (!next_) co_return false;
  const GroupStation address = *next_;
  offer_started_ = clock_.now();
  using Outcome = messages::SeqAddrOffer::Taken;
  last_offer_ = messages::SeqAddrOffer{address, Outcome::unknown};
  tellOffer();
  // Cut during the exchange, the offer's answer is not seen.
  unseen_ = address;
  tellStanding();
  bool reached = false;
  for (const auto form : {zelk_client::Zelk::SeqAddrForm::first, zelk_client::Zelk::SeqAddrForm::second}) {
    const auto answer = co_await zelk.sendSeqAddrForm(address.first, address.second, form);
    if (answer && *answer) {
      unseen_.reset();
      tell(send, std::nullopt);
      co_await take(zelk, send, address, std::nullopt);
      co_return false;
    }
    // Refused by a bus closed at once: the form never went out.
    if (!answer && answer.error() == ZelkCommunicationError::disconnected) break;
    // An answer lost on its way, or one that cannot be read: a module may
    // have taken the address.
    if (!answer && answer.error() != ZelkCommunicationError::silent) co_return co_await lookAtUnseen(zelk, send);
    // A reply with data, or silence: no module of this form took it.
    reached = true;
  }
  unseen_.reset();
  tellStanding();
  if (reached) tell(send, std::nullopt);
  last_offer_->taken = Outcome::no;
  tellOffer();
  co_return false;
}

QCoro::Task<bool> SeqAddrRun::lookAtUnseen(zelk_client::Zelk& zelk, const ResponseSink& send) {
  const GroupStation address = *unseen_;
  auto there = co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); });
  const std::optional<ZelkCommunicationError> error =
      there ? std::nullopt : std::optional<ZelkCommunicationError>(there.error());
  if (error == ZelkCommunicationError::silent) {
    // Nobody took it: it may be offered again.
    unseen_.reset();
    tellStanding();
    tell(send, std::nullopt);
    last_offer_ = messages::SeqAddrOffer{address, messages::SeqAddrOffer::Taken::no};
    tellOffer();
    co_return false;
  }
  if (!error || *error == ZelkCommunicationError::doubleAddressing || unreadableReply(*error)) {
    // A module answers there: it took the address.
    unseen_.reset();
    tell(send, std::nullopt);
    co_await take(zelk, send, address, resultOf(there));
    co_return false;
  }
  // A shorted bus, or a look that never reached the bus, says nothing of
  // the address; it is looked at again.
  tell(send, *error);
  co_return true;
}

QCoro::Task<void> SeqAddrRun::take(zelk_client::Zelk& zelk, const ResponseSink& send, GroupStation address,
                                   std::optional<Result> identified) {
  last_offer_ = messages::SeqAddrOffer{address, messages::SeqAddrOffer::Taken::yes};
  tellOffer();
  // Each address stands once, where it was given last.
  std::erase(addressed_, address);
  addressed_.push_back(address);
  check_position_ = addressed_.size() >= 2 ? std::optional<std::size_t>(addressed_.size() - 2) : std::nullopt;

  // Given, whatever becomes of the rest of this step: offered again, the
  // address could go to a second module.
  standPast(address, ZelkCommunicationError::zelkServerError);
  const Result result = identified
                            ? *identified
                            : resultOf(co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); }));
  results_.insert_or_assign(address, result);
  if (given_) given_(SeqAddrInfo(address.first, address.second, result, clock_.now()));
  if (blinksWhenAddressed(result)) co_await startBlinking(zelk, address);
  send(messages::ModuleAddressedResponse{SeqAddrInfo(address.first, address.second, result, clock_.now())});
}

void SeqAddrRun::standPast(GroupStation address, const Result& result) {
  next_ = nextSeqAddrAddress(address.first, address.second);
  if (given_) given_(SeqAddrInfo(address.first, address.second, result, clock_.now()));
}

void SeqAddrRun::tell(const ResponseSink& send, std::optional<ZelkCommunicationError> reason) {
  if (told_ && *told_ == reason) return;
  told_.emplace(reason);
  send(messages::SeqAddrWaitingResponse{reason});
}

QCoro::Task<void> SeqAddrRun::startBlinking(zelk_client::Zelk& zelk, GroupStation address) {
  blink_target_ = address;
  blink_started_ = clock_.now();
  co_await zelk.writeParameter(blink_value, at(address), blink_param, zelk_client::MemoryType::ram);
  blink_count_ = 1;
}

QCoro::Task<void> SeqAddrRun::blink(zelk_client::Zelk& zelk) {
  blink_started_ = clock_.now();
  co_await zelk.writeParameter(blink_value, at(*blink_target_), blink_param, zelk_client::MemoryType::ram);
  if (++blink_count_ >= blinks) blink_target_.reset();
}

QCoro::Task<void> SeqAddrRun::checkAgain(zelk_client::Zelk& zelk, const ResponseSink& send) {
  const std::size_t position = *check_position_;
  const GroupStation address = addressed_[position];
  check_position_ = position == 0 ? std::nullopt : std::optional<std::size_t>(position - 1);

  auto raw = co_await askModule(zelk, [&] { return zelk.rawExtendedTypeEnquiry(at(address)); });
  // Not asked: the module's row stays as the bus last answered.
  if (!reachedBus(raw)) co_return;
  Result result;
  if (!raw) {
    result = raw.error();
  } else if (const auto* extended = std::get_if<zelk_client::ExtendedTypeEnquiryParts>(&*raw)) {
    result = ModuleDevice{extended->deviceType, extended->option, extended->variant};
  } else {
    const auto& plain = std::get<zelk_client::TypeEnquiryParts>(*raw);
    const auto stored = results_.find(address);
    const auto* stored_device = stored == results_.end() ? nullptr : std::get_if<ModuleDevice>(&stored->second);
    if (stored_device && stored_device->deviceType == plain.deviceType) {
      // Same type as before: the stored record stands.
      send(messages::SeqAddrSearchResponse{at(address), *stored_device});
      co_return;
    }
    auto parts = co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); });
    if (!reachedBus(parts)) co_return;
    result = resultOf(parts);
  }
  results_.insert_or_assign(address, result);
  send(messages::SeqAddrSearchResponse{at(address), result});
}

}  // namespace smoke_manager
