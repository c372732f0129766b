// Module memory and bits: range reads (one frame per 16 parameters where
// the type allows it), writes, bit fields, single bits and the
// sequential-addressing frame.

#include <algorithm>

#include "zelk_client/zelk.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace zelk_client {

namespace {

// The count of further parameters is sent as one hex digit, so F, or 15, is the most. With the
// first parameter that makes 16 per frame.
constexpr int most_parameters_following = 15;

// These offsets are added to the parameter by toMemoryAccessString. Short addresses hold
// parameters below 64, so the two upper bits are free to tell RAM from EEPROM and writes from
// reads.
int readOffset(MemoryType memory) { return memory == MemoryType::eeprom ? 0x00 : 0x40; }
int writeOffset(MemoryType memory) { return memory == MemoryType::eeprom ? 0x80 : 0xC0; }

Bytes bytesOf(const QByteArray& text) { return Bytes(text.begin(), text.end()); }

// Lower-case digits are refused because parseHexString decodes without checking and would give
// wrong values for them. Empty input passes, so callers check the length themselves.
bool upperHexDigits(const Bytes& digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The four digits of one echoed value; none when they are not that.
std::optional<std::uint32_t> echoedValue(const Bytes& data) {
  if (data.size() != 4 || !upperHexDigits(data)) return std::nullopt;
  return parseHexString(MemoryReadFormat::twoBytes, QByteArray(reinterpret_cast<const char*>(data.data()), 4)).front();
}

}  // namespace

// Gathers the hex digits of all frames and parses them once at the end, so the format affects only
// the last step. Reading 0 to 20 with multi-reads sends the payloads 00LF for 16 parameters and
// 10L4 for the other five, giving 84 digits: 21 values as twoBytes, 42 as bytes. A last parameter
// below the first sends nothing and gives an empty list.
QCoro::Task<ZelkResult<std::vector<std::uint32_t>>> Zelk::readMemory(ModuleIdentifier identifier,
                                                                     MemoryReadConfig config, MemoryType memory,
                                                                     MemoryReadFormat format) {
  // Without a presumed device nothing is known about the type, so each parameter gets its own
  // frame.
  bool multi_read = identifier.presumedDevice && canSafelyMultiParamRead(identifier.presumedDevice->deviceType,
                                                                         identifier.presumedDevice->version);
  QByteArray digits;
  int asked = 0;
  int current = config.firstParameter;
  while (current <= config.lastParameter) {
    Bytes payload = bytesOf(toMemoryAccessString(current, readOffset(memory)));
    // Counts the parameters after the current one; at 0 a plain single read is sent even when
    // multi-reads are allowed.
    const int following = std::min(config.lastParameter - current, most_parameters_following);
    ZelkResult<Bytes> reply;
    if (multi_read && following > 0) {
      payload.push_back('L');
      payload.push_back(static_cast<std::uint8_t>(toAsciiOfHex(static_cast<std::uint32_t>(following), 1)[0]));
      reply = co_await _genMsg(_buildStringMessage(payload, identifier));
      if (!reply && reply.error() == ZelkCommunicationError::silent) {
        // Some modules stay silent to multi-reads: single reads from here on.
        multi_read = false;
        // Neither current nor asked has moved yet, so the same parameter is asked for again, now
        // alone. Silence to a single read is returned as an error.
        continue;
      }
      if (!reply) co_return std::unexpected(reply.error());
      current += following + 1;
      asked += following + 1;
    } else {
      reply = co_await _genMsg(_buildStringMessage(payload, identifier));
      if (!reply) co_return std::unexpected(reply.error());
      current += 1;
      asked += 1;
    }
    Bytes data = trimMessageEnd(*reply);
    if (!upperHexDigits(data)) co_return std::unexpected(ZelkCommunicationError::invalidReply);
    digits.append(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    // Each parameter must bring exactly four digits, checked after every frame. Callers rely on
    // this when they take front() or index the result by parameter.
    if (digits.size() != 4 * asked) co_return std::unexpected(ZelkCommunicationError::invalidReply);
  }
  co_return parseHexString(format, digits);
}

// The result is true when the module echoes the value written and false when it echoes another
// one; errors are kept for failed exchanges. Writing 300 to EEPROM parameter 5 sends 85012C, which
// is 0x05 + 0x80 followed by 0x012C.
QCoro::Task<ZelkResult<bool>> Zelk::writeParameter(std::uint16_t value, ModuleIdentifier identifier, int parameter,
                                                   MemoryType memoryType) {
  Bytes payload = bytesOf(toMemoryAccessString(parameter, writeOffset(memoryType)) + toAsciiOfHex(value, 4));
  // Station 0 reaches many modules at once; none of them answers.
  const bool broadcast = identifier.stationAddress == 0;
  auto reply = co_await _genMsg(_buildStringMessage(payload, identifier), !broadcast);
  if (!reply) {
    // With no answer expected, silence is the normal outcome of a broadcast.
    if (broadcast && reply.error() == ZelkCommunicationError::silent) co_return true;
    co_return std::unexpected(reply.error());
  }
  // There is no echo to compare, because _genMsg has already insisted on empty data.
  if (broadcast) co_return true;
  auto echoed = echoedValue(trimMessageEnd(*reply));
  if (!echoed) co_return std::unexpected(ZelkCommunicationError::invalidReply);
  co_return *echoed == value;
}

// Changes a bit field by reading the parameter, replacing the field and writing the whole
// parameter back. The two steps are separate exchanges, so a change made to the parameter between
// them is overwritten.
QCoro::Task<ZelkResult<bool>> Zelk::writePartialParameter(std::uint32_t value, ModuleIdentifier identifier,
                                                          PartialParameterWriteConfig config) {
  // Both bit numbers are inclusive: bits 4 to 7 give a width of 4.
  const int width = config.highBit - config.lowBit + 1;
  // A field of all 16 bits leaves nothing to preserve, so the read is skipped.
  if (width == 16) co_return co_await writeParameter(static_cast<std::uint16_t>(value), identifier, config.parameter);
  auto old = co_await readMemory(identifier, MemoryReadConfig{config.parameter, config.parameter}, MemoryType::eeprom,
                                 MemoryReadFormat::twoBytes);
  if (!old) co_return std::unexpected(old.error());
  // For bits 4 to 7 the mask is 0xF0. An old value of 0x1234 and a new field of 0xA then give
  // 0x1204 | 0xA0, or 0x12A4.
  const std::uint32_t mask = ((1u << width) - 1u) << config.lowBit;
  // The value is not cut to the field: callers pass values that fit.
  const std::uint32_t updated = (old->front() & ~mask) | (value << config.lowBit);
  co_return co_await writeParameter(static_cast<std::uint16_t>(updated), identifier, config.parameter);
}

// The payload is S or R, the bit as one hex digit, then the write address: setting bit 3 of EEPROM
// parameter 5 sends S385. The bit index must be 0 to 15, since only its lowest hex digit is sent.
// The result tells whether that bit in the echoed value has the wanted state.
QCoro::Task<ZelkResult<bool>> Zelk::writeBit(bool set, MemoryType memory, ModuleIdentifier identifier,
                                             BitWriteConfig config) {
  Bytes payload{static_cast<std::uint8_t>(set ? 'S' : 'R'),
                static_cast<std::uint8_t>(toAsciiOfHex(static_cast<std::uint32_t>(config.bitIndex), 1)[0])};
  Bytes address = bytesOf(toMemoryAccessString(config.parameter, writeOffset(memory)));
  payload.insert(payload.end(), address.begin(), address.end());
  const bool broadcast = identifier.stationAddress == 0;
  // Unlike writeParameter, this expects a reply even to a broadcast, so the outcomes of many
  // modules answering are sorted out below.
  auto reply = co_await _genMsg(_buildStringMessage(payload, identifier));
  if (!reply) {
    const auto error = reply.error();
    // Many modules answering at once garble or clash: that is success.
    if (broadcast && (error == ZelkCommunicationError::silent || error == ZelkCommunicationError::doubleAddressing ||
                      error == ZelkCommunicationError::invalidReply)) {
      co_return true;
    }
    co_return std::unexpected(error);
  }
  Bytes data = trimMessageEnd(*reply);
  if (broadcast) {
    // A well-formed reply to a broadcast counts as success only when it carries nothing between
    // its address-free start and its two end bytes.
    if (!data.empty()) co_return std::unexpected(ZelkCommunicationError::invalidReply);
    co_return true;
  }
  auto echoed = echoedValue(data);
  if (!echoed) co_return std::unexpected(ZelkCommunicationError::invalidReply);
  co_return (((*echoed >> config.bitIndex) & 1u) != 0) == set;
}

// Joins neighbouring parameters so that readMemory can use multi-reads. The list 7, 5, 6, 10, 5
// becomes the runs 5 to 7 and 10. A failed run stores its error for each of its parameters, and
// the other runs are still read. The identifier is a reference and must outlive the task.
QCoro::Task<std::map<int, ZelkResult<std::uint32_t>>> Zelk::readParameterRuns(const ModuleIdentifier& identifier,
                                                                              std::vector<int> parameters,
                                                                              MemoryType memory) {
  // Sorting must come first, as unique only removes equal neighbours and the run search compares
  // each parameter with the next.
  std::sort(parameters.begin(), parameters.end());
  parameters.erase(std::unique(parameters.begin(), parameters.end()), parameters.end());
  std::map<int, ZelkResult<std::uint32_t>> values;
  std::size_t run_start = 0;
  while (run_start < parameters.size()) {
    std::size_t run_end = run_start;
    while (run_end + 1 < parameters.size() && parameters[run_end + 1] == parameters[run_end] + 1) ++run_end;
    auto read = co_await readMemory(identifier, MemoryReadConfig{parameters[run_start], parameters[run_end]}, memory,
                                    MemoryReadFormat::twoBytes);
    for (std::size_t i = run_start; i <= run_end; ++i) {
      if (read) {
        // The two-byte format gives one value per parameter, so the offset within the run is the
        // index.
        values.insert_or_assign(parameters[i], (*read)[i - run_start]);
      } else {
        values.insert_or_assign(parameters[i], std::unexpected(read.error()));
      }
    }
    run_start = run_end + 1;
  }
  co_return values;
}

// Reads one parameter per call, so no multi-read is ever sent. A repeated parameter is skipped
// even when its first read failed, and one failure does not stop the rest.
QCoro::Task<std::map<int, ZelkResult<std::uint32_t>>> Zelk::readEachParameter(const ModuleIdentifier& identifier,
                                                                              std::vector<int> parameters) {
  std::map<int, ZelkResult<std::uint32_t>> values;
  for (int parameter : parameters) {
    if (values.contains(parameter)) continue;
    auto read = co_await readMemory(identifier, MemoryReadConfig{parameter, parameter}, MemoryType::eeprom,
                                    MemoryReadFormat::twoBytes);
    if (read) {
      values.insert_or_assign(parameter, read->front());
    } else {
      values.insert_or_assign(parameter, std::unexpected(read.error()));
    }
  }
  co_return values;
}

// The first form leaves out the group byte for group 0, while the second always sends it. Group 3
// and station 7 give Q, 0x43, 0x07. The result is true only when a valid reply carries no data.
QCoro::Task<ZelkResult<bool>> Zelk::sendSeqAddrForm(int group, int station, SeqAddrForm form) {
  Bytes payload{'Q'};
  if (form == SeqAddrForm::second || group != 0) payload.push_back(static_cast<std::uint8_t>(group + 0x40));
  payload.push_back(static_cast<std::uint8_t>(station));
  const ModuleIdentifier recipient = form == SeqAddrForm::first ? ModuleIdentifier(0, 0) : ModuleIdentifier(0, 64);
  auto reply = co_await _genMsg(_buildStringMessage(payload, recipient));
  if (!reply) co_return std::unexpected(reply.error());
  co_return trimMessageEnd(*reply).empty();
}

// The second form is sent only when the first failed or was answered with data. Errors of either
// form are not passed on; they end up as false.
QCoro::Task<bool> Zelk::sendSeqAddrMessage(int group, int station) {
  auto first = co_await sendSeqAddrForm(group, station, SeqAddrForm::first);
  if (first && *first) co_return true;
  auto second = co_await sendSeqAddrForm(group, station, SeqAddrForm::second);
  co_return second && *second;
}

}  // namespace zelk_client
