#pragma once

// A bus behind the API's raw-message route: a central unit and modules that
// answer request frames in the reply form the client expects (data, the
// echoed parity byte, the checksum). The reply encoder here is the test
// tree's own, written from the frame layout, not the client's codec.
//
// `answer` is one function from a request frame to the reply, so the same
// model serves the fake API and, through an adapter, the simulated central
// unit's bus handler. It may be called from any thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "zelk_client/zelk_types.hpp"

namespace zelk_client::testing {

using Bytes = std::vector<std::uint8_t>;

struct ModelModule {
  enum class SeqAddr { never, firstFrame, secondFrame };

  int group = 0;
  int station = 1;
  QByteArray typeText = "GZ5 V3.90:800";
  // Answer to the extended enquiry, joined by zero bytes; without it the
  // module answers that enquiry with `typeText`.
  std::optional<QList<QByteArray>> extendedFields = std::nullopt;
  std::map<int, std::uint16_t> eeprom = {};
  std::map<int, std::uint16_t> ram = {};
  // Older firmware stays silent to frames that ask for several parameters.
  bool silentToMultiRead = false;
  // Takes an offered sequential address from this frame.
  SeqAddr takesSeqAddr = SeqAddr::never;
  // Moves when its group field (EEPROM 0, bits 7 to 0) or station field
  // (EEPROM 1, bits 15 to 8) is written.
  bool takesAddressWrites = false;
  // Answers nothing after the restart command (65535 into RAM 0).
  bool silentAfterRestart = false;
  // Answers every write with the value it keeps, taking none.
  bool refusesWrites = false;
  bool restarted = false;
};

struct ModelCentral {
  QString articleId = "NQ8";
  std::optional<QString> version = QString("1.2.3");
  QString typeText = "NQ8 V2.10";
  int group = 0;
  int station = 63;
  std::map<int, std::uint16_t> eeprom = {};
  std::map<int, std::uint16_t> ram = {};
  // EEPROM parameters whose reads fail with a silent bus.
  std::set<int> unreadableEeprom = {};
  // EEPROM parameters whose writes fail, or are answered but not kept.
  std::set<int> unwritableEeprom = {};
  std::set<int> ignoredEepromWrites = {};
  // EEPROM parameters whose writes are answered as taken but not kept: a read
  // back finds the old value.
  std::set<int> forgottenEepromWrites = {};
  BusStatus status = {};
};

struct BusFaults {
  bool silent = false;
  bool doubleAddressing = false;
  bool busShort = false;
  bool badChecksum = false;
  bool wrongParity = false;
  bool lowerCaseHex = false;
  bool noWriteEcho = false;  // a write echoes the old value
};

// A problem type ("/errors/silent") or the reply bytes.
struct BusOutcome {
  std::optional<QString> problem;
  Bytes reply;
};

// data, parity byte, checksum over both (a leading 0xC0 left out).
Bytes encodeReply(const Bytes& data, std::uint8_t parity);

class BusModel {
 public:
  void addModule(ModelModule module);
  std::optional<ModelModule> module(int group, int station) const;
  std::vector<ModelModule> modules() const;
  void setCentral(ModelCentral central);
  ModelCentral central() const;
  void setCentralParam(bool eeprom, int parameter, std::uint16_t value);
  void setFaults(BusFaults faults);

  // No modules, no frames, no faults, the default central unit.
  void reset();

  BusOutcome answer(const Bytes& frame, bool expectReply);
  // The answer of a module that does not take the write: it echoes the
  // value it keeps, and its memory and address stay as they were.
  BusOutcome answerWithoutTaking(const Bytes& frame, bool expectReply);
  // Every frame received, in order.
  std::vector<Bytes> frames() const;

 private:
  std::optional<Bytes> answerModule(ModelModule& module, const Bytes& payload);
  std::optional<Bytes> answerSeqAddr(int group, const Bytes& payload);

  mutable std::mutex mutex_;
  std::vector<ModelModule> modules_;
  ModelCentral central_;
  BusFaults faults_;
  std::vector<Bytes> frames_;
};

}  // namespace zelk_client::testing
