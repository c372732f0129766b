/*
 * Plays the bus for the tests: takes a raw request frame, changes the modelled modules as the
 * frame asks, and builds the reply bytes. `answer` applies the faults, checks and splits the
 * frame, then passes the payload to the sequential-address handler or to the modules addressed.
 * Those return data, empty data for a bare acknowledgement, or nullopt for silence, and `answer`
 * adds parity and checksum. One mutex guards all state; the private handlers rely on `answer`
 * already holding it.
 */
#include "support/bus_model.hpp"

#include <algorithm>

namespace zelk_client::testing {

namespace {

// Accepts upper-case digits only; a lower-case digit or a range past the end gives nullopt. "1F"
// is 1 * 16 + 15 = 31.
std::optional<unsigned> hexValue(const Bytes& digits, std::size_t from, std::size_t count) {
  if (from + count > digits.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    std::uint8_t c = digits[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

struct Address {
  bool write;
  bool eeprom;
  int parameter;
};

// Two digits: parameter + offset; four digits: parameter + offset * 256,
// with offsets 00 (read EEPROM), 40 (read RAM), 80 (write EEPROM), C0 (write RAM).
std::optional<Address> decodeAddress(const Bytes& digits, std::size_t from, std::size_t count) {
  auto value = hexValue(digits, from, count);
  if (!value) return std::nullopt;
  const unsigned block = count == 2 ? 0x40 : 0x4000;
  // The quotient's upper bit means write and its lower bit RAM. "85" is 0x85: divided by 0x40 it
  // gives 2, write EEPROM, with remainder 5 as the parameter. "C010" gives 3, write RAM, parameter
  // 16.
  const unsigned kind = *value / block;
  return Address{kind >= 2, kind % 2 == 0, static_cast<int>(*value % block)};
}

Bytes fourDigits(unsigned value, bool lower_case) {
  const char* hex = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  return Bytes{static_cast<std::uint8_t>(hex[(value >> 12) & 0xF]), static_cast<std::uint8_t>(hex[(value >> 8) & 0xF]),
               static_cast<std::uint8_t>(hex[(value >> 4) & 0xF]), static_cast<std::uint8_t>(hex[value & 0xF])};
}

Bytes bytesOf(const QByteArray& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

Bytes encodeReply(const Bytes& data, std::uint8_t parity) {
  Bytes reply = data;
  reply.push_back(parity);
  unsigned sum = 0;
  // For C0 01 05 with parity BE the sum is 1 + 5 + 190 = 196; 196 % 128 = 68, and 127 - 68 = 59,
  // so the checksum is 3B.
  for (std::size_t i = (!reply.empty() && reply[0] == 0xC0) ? 1 : 0; i < reply.size(); ++i) sum += reply[i];
  reply.push_back(static_cast<std::uint8_t>(127 - sum % 128));
  return reply;
}

void BusModel::addModule(ModelModule module) {
  std::lock_guard lock(mutex_);
  // A module already at this group and station is replaced, so a test can redefine one by adding
  // it again.
  std::erase_if(modules_, [&](const ModelModule& m) { return m.group == module.group && m.station == module.station; });
  modules_.push_back(std::move(module));
}

std::optional<ModelModule> BusModel::module(int group, int station) const {
  std::lock_guard lock(mutex_);
  for (const auto& m : modules_) {
    if (m.group == group && m.station == station) return m;
  }
  return std::nullopt;
}

std::vector<ModelModule> BusModel::modules() const {
  std::lock_guard lock(mutex_);
  return modules_;
}

void BusModel::setCentral(ModelCentral central) {
  std::lock_guard lock(mutex_);
  central_ = std::move(central);
}

ModelCentral BusModel::central() const {
  std::lock_guard lock(mutex_);
  return central_;
}

void BusModel::setCentralParam(bool eeprom, int parameter, std::uint16_t value) {
  std::lock_guard lock(mutex_);
  (eeprom ? central_.eeprom : central_.ram)[parameter] = value;
}

void BusModel::reset() {
  std::lock_guard lock(mutex_);
  modules_.clear();
  central_ = ModelCentral{};
  faults_ = BusFaults{};
  frames_.clear();
}

void BusModel::setFaults(BusFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

std::vector<Bytes> BusModel::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

BusOutcome BusModel::answerWithoutTaking(const Bytes& frame, bool expectReply) {
  std::vector<ModelModule> kept;
  BusFaults faults;
  {
    std::lock_guard lock(mutex_);
    kept = modules_;
    faults = faults_;
    faults_.noWriteEcho = true;
  }
  BusOutcome outcome = answer(frame, expectReply);
  std::lock_guard lock(mutex_);
  // Restoring the whole list also undoes a restart mark or a sequential address taken. The frame
  // itself stays in the record.
  modules_ = std::move(kept);
  faults_ = faults;
  return outcome;
}

BusOutcome BusModel::answer(const Bytes& frame, bool expectReply) {
  std::lock_guard lock(mutex_);
  // Recorded before any fault or check, so frames() also shows malformed and unanswered requests.
  frames_.push_back(frame);
  const BusOutcome silent{QString("/errors/silent"), {}};
  // When several faults are set, the short wins, then silence, then double addressing. In all
  // three cases the modules stay untouched.
  if (faults_.busShort) return {QString("/errors/bus-shorted"), {}};
  if (faults_.silent) return silent;
  if (faults_.doubleAddressing) return {QString("/errors/double-addressing"), {}};

  // C0, group byte (0x40 to 0x7F) or none, station, optional 'T' and a
  // three-letter filter, payload, parity byte, checksum.
  if (frame.size() < 4 || frame[0] != 0xC0) return silent;
  // Recomputes the checksum from everything before it. The length test above must come first, as
  // this reads the last two bytes.
  if (encodeReply(Bytes(frame.begin(), frame.end() - 2), frame[frame.size() - 2]).back() != frame.back()) {
    return silent;
  }
  std::size_t at = 1;
  int group = 0;
  if (frame[at] >= 0x40 && frame[at] <= 0x7F) {
    // 0x40 stands for group 64, 0x41 to 0x7F for 1 to 63; without a group byte the group stays 0.
    group = frame[at] == 0x40 ? 64 : frame[at] - 0x40;
    ++at;
  }
  const int station = frame[at++];
  std::optional<QByteArray> filter;
  if (at < frame.size() - 2 && frame[at] == 'T') {
    filter = QByteArray(reinterpret_cast<const char*>(frame.data() + at + 1), 3);
    at += 4;
  }
  // A four-byte frame with a group byte has no room for a station: `at` ends at 3, past the parity
  // position 2, and the payload range would run backwards.
  if (at > frame.size() - 2) return silent;
  const Bytes payload(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end() - 2);
  std::uint8_t parity = frame[frame.size() - 2];
  // The checksum is later computed over this altered parity, so the reply fails on parity alone.
  if (faults_.wrongParity) parity = parity == 0xBE ? 0xBF : 0xBE;

  std::optional<Bytes> data;
  if (!payload.empty() && payload[0] == 'Q' && station == 0 && (group == 0 || group == 64)) {
    data = answerSeqAddr(group, payload);
  } else if (station == 0) {
    // Everyone of the group acts; nobody answers with data.
    for (auto& m : modules_) {
      // Group 0 reaches the modules of every group. Their answers are dropped, but their writes
      // take effect.
      if ((group == 0 || m.group == group) && (!filter || m.typeText.startsWith(*filter))) answerModule(m, payload);
    }
    data = Bytes{};
  } else {
    for (auto& m : modules_) {
      if (m.group == group && m.station == station && (!filter || m.typeText.startsWith(*filter))) {
        data = answerModule(m, payload);
      }
    }
  }
  // Checked only after the modules have acted, so a frame sent without expecting a reply still
  // changes them.
  if (!expectReply) return {std::nullopt, {}};
  if (!data) return silent;
  Bytes reply = encodeReply(*data, parity);
  // Flipped after encoding, so data and parity stay right and only the checksum is wrong.
  if (faults_.badChecksum) reply.back() ^= 0x01;
  return {std::nullopt, reply};
}

std::optional<Bytes> BusModel::answerSeqAddr(int group, const Bytes& payload) {
  const auto wanted = group == 0 ? ModelModule::SeqAddr::firstFrame : ModelModule::SeqAddr::secondFrame;
  int new_group = 0;
  std::size_t at = 1;
  // The payload after 'Q' is an optional group byte and the station: 0x43 0x05 offers group 3,
  // station 5.
  if (at < payload.size() && payload[at] >= 0x40) new_group = payload[at++] - 0x40;
  if (at >= payload.size()) return std::nullopt;
  const int new_station = payload[at];
  for (auto& m : modules_) {
    if (m.takesSeqAddr == wanted) {
      m.group = new_group;
      m.station = new_station;
      // Each module takes one offer only, so the next one goes to the next willing module in list
      // order.
      m.takesSeqAddr = ModelModule::SeqAddr::never;
      return Bytes{};
    }
  }
  return std::nullopt;
}

// The payload's form selects the action, and the order of the tests matters because lengths
// overlap. `m` is the stored module, so changes made here last.
std::optional<Bytes> BusModel::answerModule(ModelModule& m, const Bytes& payload) {
  if (m.restarted && m.silentAfterRestart) return std::nullopt;
  if (payload == Bytes{0x05}) return bytesOf(m.typeText);
  // Must precede the two-byte read below, which would take these bytes for address digits and stay
  // silent.
  if (payload == Bytes{0x05, 0x05}) {
    if (!m.extendedFields) return bytesOf(m.typeText);
    QByteArray joined;
    for (qsizetype i = 0; i < m.extendedFields->size(); ++i) {
      if (i > 0) joined += '\0';
      joined += (*m.extendedFields)[i];
    }
    return bytesOf(joined);
  }
  if (payload.size() >= 2 && (payload[0] == 'S' || payload[0] == 'R')) {
    auto bit = hexValue(payload, 1, 1);
    auto address = decodeAddress(payload, 2, payload.size() - 2);
    if (!bit || !address || !address->write || (payload.size() != 4 && payload.size() != 6)) return std::nullopt;
    auto& memory = address->eeprom ? m.eeprom : m.ram;
    const std::uint16_t old_value = memory[address->parameter];
    // "S385" sets bit 3 of EEPROM parameter 5: the mask is 8, so 0x0001 becomes 0x0009. 'R' clears
    // the bit instead.
    const std::uint16_t mask = static_cast<std::uint16_t>(1u << *bit);
    if (m.refusesWrites) return fourDigits(old_value, faults_.lowerCaseHex);
    memory[address->parameter] = payload[0] == 'S' ? (old_value | mask) : (old_value & ~mask);
    return fourDigits(faults_.noWriteEcho ? old_value : memory[address->parameter], faults_.lowerCaseHex);
  }
  auto l_at = std::find(payload.begin(), payload.end(), static_cast<std::uint8_t>('L'));
  // Tested before the plain reads because "0AL2" is also four bytes long. It reads EEPROM
  // parameters 10, 11 and 12, as the digit counts those after the first, and returns twelve hex
  // digits.
  if (l_at != payload.end()) {
    const auto digits = static_cast<std::size_t>(l_at - payload.begin());
    auto address = decodeAddress(payload, 0, digits);
    auto following = hexValue(payload, digits + 1, 1);
    if (!address || address->write || !following || payload.size() != digits + 2) return std::nullopt;
    if (m.silentToMultiRead) return std::nullopt;
    Bytes data;
    const auto& memory = address->eeprom ? m.eeprom : m.ram;
    for (int p = address->parameter; p <= address->parameter + static_cast<int>(*following); ++p) {
      // A lookup instead of operator[], so a parameter never set reads as 0 without being created.
      auto found = memory.find(p);
      Bytes value = fourDigits(found == memory.end() ? 0 : found->second, faults_.lowerCaseHex);
      data.insert(data.end(), value.begin(), value.end());
    }
    return data;
  }
  if (payload.size() == 2 || payload.size() == 4) {
    auto address = decodeAddress(payload, 0, payload.size());
    if (!address || address->write) return std::nullopt;
    const auto& memory = address->eeprom ? m.eeprom : m.ram;
    auto found = memory.find(address->parameter);
    return fourDigits(found == memory.end() ? 0 : found->second, faults_.lowerCaseHex);
  }
  if (payload.size() == 6 || payload.size() == 8) {
    // The last four digits are the value and the two or four before them the address: "C0FFFF"
    // writes 65535 to RAM 0.
    const std::size_t digits = payload.size() - 4;
    auto address = decodeAddress(payload, 0, digits);
    auto value = hexValue(payload, digits, 4);
    if (!address || !address->write || !value) return std::nullopt;
    auto& memory = address->eeprom ? m.eeprom : m.ram;
    const std::uint16_t old_value = memory[address->parameter];
    // Returns before the write, so a refusing module neither restarts nor moves.
    if (m.refusesWrites) return fourDigits(old_value, faults_.lowerCaseHex);
    memory[address->parameter] = static_cast<std::uint16_t>(*value);
    Bytes echo = fourDigits(faults_.noWriteEcho ? old_value : *value, faults_.lowerCaseHex);
    // The restart command itself is still echoed; silence begins with the next frame.
    if (!address->eeprom && address->parameter == 0 && *value == 0xFFFF) m.restarted = true;
    // With address writes enabled, "800003" moves the module to group 3 and "810500" to station 5,
    // taken from the high byte. The echo still belongs to the old address.
    if (m.takesAddressWrites && address->eeprom && address->parameter == 0) m.group = *value & 0xFF;
    if (m.takesAddressWrites && address->eeprom && address->parameter == 1) m.station = *value >> 8;
    return echo;
  }
  return std::nullopt;
}

}  // namespace zelk_client::testing
