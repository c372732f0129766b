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

SeqAddrRun::SeqAddrRun(GroupStation start, Clock& clock)
    : clock_(clock), next_(start), offer_started_(clock.now()), blink_started_(clock.now()) {}

QCoro::Task<void> SeqAddrRun::step(zelk_client::Zelk& zelk, ResponseSink send) {
  const TimePoint now = clock_.now();
  const bool offer_due = now - offer_started_ >= offer_interval;
  const bool blink_due = blink_target_ && now - blink_started_ >= blink_interval;
  if (offer_due || (!blink_due && !check_position_)) {
    co_await offer(zelk, send);
  } else if (blink_due) {
    co_await blink(zelk);
  } else {
    co_await checkAgain(zelk, send);
  }
}

QCoro::Task<void> SeqAddrRun::offer(zelk_client::Zelk& zelk, const ResponseSink& send) {
  if (!next_) co_return;
  const GroupStation address = *next_;
  offer_started_ = clock_.now();
  using Outcome = messages::SeqAddrOffer::Taken;
  last_offer_ = messages::SeqAddrOffer{address, Outcome::unknown};
  tellOffer();
  Taken offered = co_await offerForm(zelk, address, zelk_client::Zelk::SeqAddrForm::first);
  if (!offered.taken) offered = co_await offerForm(zelk, address, zelk_client::Zelk::SeqAddrForm::second);
  if (!offered.taken) {
    last_offer_->taken = Outcome::no;
    tellOffer();
    co_return;
  }
  // Counted as given, but no module answered there yet: it may have taken
  // the address or kept its own.
  const auto* unseen = offered.identified ? std::get_if<ZelkCommunicationError>(&*offered.identified) : nullptr;
  last_offer_->taken = unseen && !answeredByBus(*unseen) ? Outcome::unknown : Outcome::yes;
  tellOffer();

  // Each address stands once, where it was given last.
  std::erase(addressed_, address);
  addressed_.push_back(address);
  check_position_ = addressed_.size() >= 2 ? std::optional<std::size_t>(addressed_.size() - 2) : std::nullopt;

  // Given, whatever becomes of the rest of this step: offered again, the
  // address could go to a second module.
  standPast(address, ZelkCommunicationError::zelkServerError);
  const Result result = offered.identified
                            ? *offered.identified
                            : resultOf(co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); }));
  results_.insert_or_assign(address, result);
  if (given_) given_(SeqAddrInfo(address.first, address.second, result, clock_.now()));
  if (blinksWhenAddressed(result)) co_await startBlinking(zelk, address);
  send(messages::ModuleAddressedResponse{SeqAddrInfo(address.first, address.second, result, clock_.now())});
}

QCoro::Task<SeqAddrRun::Taken> SeqAddrRun::offerForm(zelk_client::Zelk& zelk, GroupStation address,
                                                     zelk_client::Zelk::SeqAddrForm form) {
  const auto answer = co_await zelk.sendSeqAddrForm(address.first, address.second, form);
  if (answer && *answer) co_return Taken{true};
  // Refused by a bus closed at once, the form never went out.
  if (!answer && (answer.error() == ZelkCommunicationError::silent ||
                  answer.error() == ZelkCommunicationError::disconnected)) {
    co_return Taken{false};
  }
  // An answer lost on its way, or one the offer does not get when it is
  // taken or left: a module may have taken the address. Until the bus says
  // none answers there, it counts as given.
  standPast(address, ZelkCommunicationError::zelkServerError);
  auto there = co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); });
  if (!there && there.error() == ZelkCommunicationError::silent) {
    next_ = address;
    if (free_again_) free_again_();
    co_return Taken{false};
  }
  // Whatever answers there, or an address still not asked, is not offered
  // again.
  co_return Taken{true, resultOf(there)};
}

void SeqAddrRun::standPast(GroupStation address, const Result& result) {
  next_ = nextSeqAddrAddress(address.first, address.second);
  if (given_) given_(SeqAddrInfo(address.first, address.second, result, clock_.now()));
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
    result = resultOf(co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(at(address)); }));
  }
  results_.insert_or_assign(address, result);
  send(messages::SeqAddrSearchResponse{at(address), result});
}

}  // namespace smoke_manager
