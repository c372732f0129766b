#pragma once

// A simulated network central unit, reached through the real gateway, whose
// bus is the test tree's bus model, and whose link or answers fail at chosen
// frames: the link drops before a frame reaches the bus (nothing happens
// there) or just after (the frame takes effect, its answer is lost), or the
// answer that comes back is odd (a garbled frame, a shorted bus, two modules
// at once, a send that failed). A link fault may start an outage: for a
// while every request drops the link, as a central unit that cannot be
// reached. Frames are told apart by the address they go to and by what they
// ask; the offers of sequential addressing that reached the bus are logged
// with whether a module took them.
//
// Include the real API's test server before this header in a test file: its
// headers use the word Qt takes for its `slots` keyword.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bus_model.hpp"
#include "support/sim_central.hpp"

namespace smoke_manager::testing {

using UnitAddress = std::pair<int, int>;

enum class FrameKind {
  extendedEnquiry,  // 05 05
  enquiry,          // 05
  read,             // a parameter or a range of them
  write,            // a value or a bit
  seqAddrOffer,     // Q to station 0 of group 0 or 64
};

enum class FrameFault {
  dropBefore,     // the link drops as the frame arrives: the bus never sees it
  dropAfter,      // the frame takes effect on the bus, then the link drops
  badChecksum,    // the answer's last byte is spoiled
  wrongParity,    // the answer echoes the other parity byte
  shorted,        // the central unit reports the bus shorted
  clash,          // the central unit reports two modules answering
  failedSending,  // the central unit could not send the frame
  refused,        // the module answers the write without taking it
};

inline const char* nameOf(FrameFault fault) {
  switch (fault) {
    case FrameFault::dropBefore: return "the link drops before it reaches the bus";
    case FrameFault::dropAfter: return "the link drops after it reached the bus";
    case FrameFault::badChecksum: return "a reply with a bad checksum";
    case FrameFault::wrongParity: return "a reply with the wrong parity";
    case FrameFault::shorted: return "the bus reported shorted";
    case FrameFault::clash: return "two modules answer";
    case FrameFault::failedSending: return "the frame could not be sent";
    case FrameFault::refused: return "the module does not take it";
  }
  return "?";
}

inline const char* nameOf(FrameKind kind) {
  switch (kind) {
    case FrameKind::extendedEnquiry: return "extended enquiry";
    case FrameKind::enquiry: return "enquiry";
    case FrameKind::read: return "read";
    case FrameKind::write: return "write";
    case FrameKind::seqAddrOffer: return "offer";
  }
  return "?";
}

// The frames that meet a fault: `times` frames of that kind to that address,
// after the first `skip` of them; for an offer, the address it gives, or
// station 0 of the form's group.
struct FaultPlan {
  UnitAddress address;
  FrameKind kind;
  FrameFault fault;
  int times = 1;
  int skip = 0;
  // After a link fault the central unit cannot be reached for this long.
  std::chrono::milliseconds outage{0};
};

// An offer of sequential addressing as the bus saw it.
struct BusOffer {
  UnitAddress address;
  bool taken = false;
  friend bool operator==(const BusOffer&, const BusOffer&) = default;
};

constexpr std::size_t type_filter_size = 4;

// Where a bus frame goes and what it asks. Group 64 is written 0x40.
struct FrameTarget {
  UnitAddress address;
  FrameKind kind;
};

inline std::optional<FrameTarget> targetOf(const zelk::sim::Bytes& frame) {
  if (frame.size() < 5 || frame.front() != 0xC0) return std::nullopt;
  std::size_t at = 1;
  int group = 0;
  if (frame[at] >= 0x40 && frame[at] <= 0x7F) {
    group = frame[at] == 0x40 ? 64 : frame[at] - 0x40;
    ++at;
  }
  const int station = frame[at++];
  zelk::sim::Bytes payload(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end() - 2);
  // A start to every module of one type ("T" and the type's three letters)
  // asks what follows the type.
  if (station == 0 && payload.size() > type_filter_size && payload[0] == 'T') {
    payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(type_filter_size));
  }
  if (payload.empty()) return std::nullopt;
  FrameKind kind = FrameKind::read;
  if (payload == zelk::sim::Bytes{0x05, 0x05}) {
    kind = FrameKind::extendedEnquiry;
  } else if (payload == zelk::sim::Bytes{0x05}) {
    kind = FrameKind::enquiry;
  } else if (payload[0] == 'Q' && station == 0) {
    kind = FrameKind::seqAddrOffer;
  } else if (payload[0] == 'S' || payload[0] == 'R' ||
             ((payload.size() == 6 || payload.size() == 8) &&
              std::ranges::none_of(payload, [](std::uint8_t c) { return c == 'L'; }))) {
    kind = FrameKind::write;
  }
  return FrameTarget{{group, station}, kind};
}

// The address an offer of sequential addressing gives ("Q", the group
// byte for a group other than 0, the station).
inline std::optional<UnitAddress> offeredAddress(const zelk::sim::Bytes& frame) {
  const auto target = targetOf(frame);
  if (!target || target->kind != FrameKind::seqAddrOffer) return std::nullopt;
  const std::size_t q = target->address.first == 0 ? 2 : 3;
  if (frame.size() < q + 4) return std::nullopt;
  std::size_t at = q + 1;
  int group = 0;
  if (frame[at] >= 0x40) group = frame[at++] - 0x40;
  return UnitAddress{group, frame[at]};
}

class FaultyCentralUnit {
 public:
  FaultyCentralUnit() {
    sim_.set_link_dropper([this](const zelk::sim::ReceivedMessage& message) {
      if (inOutage()) {
        ++droppedInOutage_;
        return true;
      }
      const auto frame = zelk::sim::relayed_frame(message);
      if (!frame || !meets(*frame, true)) return false;
      if (fault() == FrameFault::dropAfter) {
        const bool noReply = message.fields.size() > 5 && message.fields[5] == zelk::sim::Bytes{0x41};
        logOffer(*frame, model.answer(*frame, !noReply));
      }
      startOutage();
      return true;
    });
    sim_.set_bus_handler([this](const zelk::sim::Bytes& frame, bool noReply) -> std::optional<zelk::sim::BusAnswer> {
      const bool faulted = meets(frame, false);
      // Never sent: the bus did not see it.
      if (faulted && fault() == FrameFault::failedSending) return zelk::sim::BusAnswer{0x48, {}};
      const auto outcome =
          faulted && fault() == FrameFault::refused ? model.answerWithoutTaking(frame, !noReply) : model.answer(frame, !noReply);
      logOffer(frame, outcome);
      zelk::sim::BusAnswer answer{0x40, outcome.reply};
      if (outcome.problem) answer = zelk::sim::BusAnswer{0x41, {}};
      if (const auto target = targetOf(frame); target && target->address == clashAddress()) {
        answer = zelk::sim::BusAnswer{0x44, {}};
      }
      if (!faulted) return answer;
      switch (fault()) {
        case FrameFault::badChecksum:
          if (!answer.frame.empty()) answer.frame.back() ^= 0x01;
          break;
        case FrameFault::wrongParity:
          if (answer.frame.size() >= 2) {
            auto& parity = answer.frame[answer.frame.size() - 2];
            parity = parity == 0xBE ? 0xBF : 0xBE;
            // The checksum still fits, so only the parity is wrong.
            const int step = parity == 0xBE ? 1 : 127;
            answer.frame.back() = static_cast<std::uint8_t>((answer.frame.back() + step) % 128);
          }
          break;
        case FrameFault::shorted: answer = zelk::sim::BusAnswer{0x42, {}}; break;
        case FrameFault::clash: answer = zelk::sim::BusAnswer{0x44, {}}; break;
        default: break;
      }
      return answer;
    });
  }

  // Two modules answer every frame to that address.
  void clashAt(UnitAddress address) {
    std::lock_guard lock(mutex_);
    clashAt_ = address;
  }

  void plan(FaultPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = plan;
    matched_ = 0;
    faulted_ = 0;
  }
  // Frames of the planned kind to the planned address, the faulted ones
  // included.
  int matchedFrames() const { return matched_.load(); }
  int faultedFrames() const { return faulted_.load(); }
  // Requests whose link dropped because the unit could not be reached.
  int droppedInOutage() const { return droppedInOutage_.load(); }
  bool outageOver() const {
    std::lock_guard lock(mutex_);
    return outageUntil_ && !inOutageLocked();
  }
  std::vector<BusOffer> offers() const {
    std::lock_guard lock(mutex_);
    return offers_;
  }
  std::uint16_t port() const { return sim_.port(); }

  zelk_client::testing::BusModel model;

 private:
  std::optional<UnitAddress> clashAddress() const {
    std::lock_guard lock(mutex_);
    return clashAt_;
  }

  FrameFault fault() const {
    std::lock_guard lock(mutex_);
    return plan_ ? plan_->fault : FrameFault::dropBefore;
  }

  bool inOutageLocked() const { return outageUntil_ && std::chrono::steady_clock::now() < *outageUntil_; }
  bool inOutage() const {
    std::lock_guard lock(mutex_);
    return inOutageLocked();
  }
  void startOutage() {
    std::lock_guard lock(mutex_);
    if (plan_ && plan_->outage > std::chrono::milliseconds{0}) outageUntil_ = std::chrono::steady_clock::now() + plan_->outage;
  }
  void logOffer(const zelk::sim::Bytes& frame, const zelk_client::testing::BusOutcome& outcome) {
    const auto address = offeredAddress(frame);
    if (!address) return;
    std::lock_guard lock(mutex_);
    offers_.push_back({*address, !outcome.problem});
  }

  // Whether this frame meets the planned fault; `atTheLink` for the faults
  // the link meets, else for those of the answer. Counted once per frame.
  bool meets(const zelk::sim::Bytes& frame, bool atTheLink) {
    std::lock_guard lock(mutex_);
    if (!plan_) return false;
    const bool linkFault = plan_->fault == FrameFault::dropBefore || plan_->fault == FrameFault::dropAfter;
    if (linkFault != atTheLink) return false;
    const auto target = targetOf(frame);
    if (!target || target->kind != plan_->kind) return false;
    // An offer is planned by the address it gives, or by its form (to 0:0 or
    // to 64:0).
    const bool byOffered = plan_->kind == FrameKind::seqAddrOffer && plan_->address.second != 0;
    if ((byOffered ? offeredAddress(frame) : std::optional(target->address)) != plan_->address) return false;
    const int seen = matched_++;
    if (seen < plan_->skip || seen >= plan_->skip + plan_->times) return false;
    ++faulted_;
    return true;
  }

  mutable std::mutex mutex_;
  std::optional<FaultPlan> plan_;
  std::optional<UnitAddress> clashAt_;
  std::optional<std::chrono::steady_clock::time_point> outageUntil_;
  std::vector<BusOffer> offers_;
  std::atomic<int> matched_{0};
  std::atomic<int> faulted_{0};
  std::atomic<int> droppedInOutage_{0};
  zelk::sim::SimCentral sim_;
};

}  // namespace smoke_manager::testing
