#include "zelk/ip_address_change.hpp"

#include <QStringList>

#include <vector>

namespace smoke_manager {

namespace {

using zelk_loop_messages::ChangeIpAddressFailedResponse;

constexpr int settings_param = 0;
constexpr std::uint16_t address_writable_bit = 0x8000;
constexpr int first_address_param = 8;
constexpr int most_address_digits = 3;

ChangeIpAddressFailedResponse failure(ChangeIpAddressError error) { return {error, std::nullopt}; }

}  // namespace

std::optional<std::array<std::uint16_t, 4>> parseIpv4Address(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint16_t, 4> numbers{};
  for (qsizetype i = 0; i < 4; ++i) {
    const QString& part = parts[i];
    if (part.isEmpty() || part.size() > most_address_digits) return std::nullopt;
    for (QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const int value = part.toInt();
    if (value > 255) return std::nullopt;
    numbers[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
  }
  return numbers;
}

QString ipv4Text(const std::array<std::uint16_t, 4>& numbers) {
  QStringList parts;
  for (const std::uint16_t number : numbers) parts << QString::number(number);
  return parts.join(QLatin1Char('.'));
}

namespace {

struct WriteBack {
  int parameter;
  std::uint16_t value;
};

// What a failure writes back: the numbers written so far, then the
// settings, when the worker set their bit 15 itself.
struct Undo {
  std::vector<WriteBack> numbers;
  std::optional<WriteBack> settings;
};

// Each request through the bus of the moment; none when its API failed or
// no bus is left. Keeps what the unit was last seen to hold in each
// parameter it touched.
class Requests {
 public:
  explicit Requests(ChangeBus& bus) : bus_(bus) {}

  QCoro::Task<std::optional<zelk_client::ZelkResult<std::uint16_t>>> read(int parameter) {
    auto zelk = co_await bus_.current();
    std::optional<zelk_client::ZelkResult<std::uint16_t>> answer;
    if (!zelk) co_return answer;
    try {
      answer.emplace(co_await zelk->centralEepromRead(parameter));
    } catch (const zelk_client::GatewayLost&) {
      bus_.failed();
    }
    if (answer && *answer) {
      held_[parameter] = **answer;
      before_.try_emplace(parameter, **answer);
    }
    tell();
    co_return answer;
  }

  QCoro::Task<std::optional<zelk_client::ZelkResult<bool>>> write(int parameter, std::uint16_t value) {
    auto zelk = co_await bus_.current();
    std::optional<zelk_client::ZelkResult<bool>> answer;
    if (!zelk) co_return answer;
    // Should the worker end while the write is on its way, the unit may hold
    // either value.
    const auto seen = held_.find(parameter);
    const std::optional<std::optional<std::uint16_t>> before =
        seen == held_.end() ? std::nullopt : std::optional{seen->second};
    held_[parameter] = std::nullopt;
    tell();
    try {
      answer.emplace(co_await zelk->centralEepromWrite(parameter, value));
    } catch (const zelk_client::GatewayLost&) {
      bus_.failed();
    }
    // A write refused on a closed bus never left; one sent but not seen
    // kept leaves either value there.
    const bool refused = answer && !*answer && answer->error() == ZelkCommunicationError::disconnected;
    if (answer && *answer && **answer) {
      held_[parameter] = value;
    } else if (refused) {
      if (before) {
        held_[parameter] = *before;
      } else {
        held_.erase(parameter);
      }
    }
    tell();
    co_return answer;
  }

  // False when its API failed; none when it was never sent (the bus is
  // closed or gone).
  QCoro::Task<std::optional<bool>> commandRestart() {
    auto zelk = co_await bus_.current();
    if (!zelk) co_return std::nullopt;
    bool lost = false;
    std::optional<zelk_client::ZelkResult<void>> answer;
    try {
      answer.emplace(co_await zelk->centralRamWrite());
    } catch (const zelk_client::GatewayLost&) {
      lost = true;
    }
    if (lost) bus_.failed();
    if (answer && !*answer && answer->error() == ZelkCommunicationError::disconnected) co_return std::nullopt;
    co_return !lost;
  }

  // What the unit was last seen to hold where it differs from what it held
  // before; nothing when every parameter touched is back as it was.
  zelk_loop_messages::HeldParameters held() const {
    for (const auto& [parameter, value] : held_) {
      const auto found = before_.find(parameter);
      if (!value || found == before_.end() || found->second != *value) return held_;
    }
    return {};
  }

 private:
  void tell() {
    ChangeIpAddressFailedResponse cut{ChangeIpAddressError::communication, std::nullopt};
    cut.held = held();
    bus_.left(cut);
  }

  ChangeBus& bus_;
  zelk_loop_messages::HeldParameters held_;
  std::map<int, std::uint16_t> before_;
};

// A write-back whose API failed is tried once more, through the fresh child.
constexpr int write_back_attempts = 2;

// Writes an old value back and reads it back to confirm it; false when the
// unit could not be seen to hold it (logged), since it may then hold a mix of
// old and new. A refused write-back still counts when the parameter reads
// its old value: the refused change never took.
QCoro::Task<bool> writeBack(Requests& requests, zelk_client::Logger& logger, const WriteBack& old) {
  QString found = QStringLiteral("the ZELK Server failed");
  for (int attempt = 1; attempt <= write_back_attempts; ++attempt) {
    auto restored = co_await requests.write(old.parameter, old.value);
    if (!restored) continue;
    if (!*restored) {
      logger.error(QStringLiteral("Could not write back EEPROM parameter %1 of the central unit: %2")
                       .arg(old.parameter)
                       .arg(zelk_client::toString(restored->error())));
    }
    auto back = co_await requests.read(old.parameter);
    if (!back) continue;
    if (*back && **back == old.value) co_return true;
    found = *back ? QStringLiteral("it holds %1").arg(**back) : zelk_client::toString(back->error());
    break;
  }
  logger.error(QStringLiteral("Could not confirm the write-back of %1 to EEPROM parameter %2 of the central unit: %3")
                   .arg(old.value)
                   .arg(old.parameter)
                   .arg(found));
  co_return false;
}

QCoro::Task<std::optional<ChangeIpAddressFailedResponse>> failAfter(Requests& requests, zelk_client::Logger& logger,
                                                                    Undo undo, ChangeIpAddressError error) {
  ChangeIpAddressFailedResponse failed = failure(error);
  if (undo.settings) undo.numbers.push_back(*undo.settings);
  for (const WriteBack& old : undo.numbers) {
    if (!co_await writeBack(requests, logger, old)) failed.unconfirmedWriteBacks.push_back(old.parameter);
  }
  failed.held = requests.held();
  co_return failed;
}

class FixedBus final : public ChangeBus {
 public:
  explicit FixedBus(zelk_client::Zelk& zelk) : zelk_(zelk.shared_from_this()) {}
  QCoro::Task<std::shared_ptr<zelk_client::Zelk>> current() override {
    // A copy: the task's promise moves from an lvalue it is given.
    std::shared_ptr<zelk_client::Zelk> zelk = zelk_;
    co_return zelk;
  }
  void failed() override {}

 private:
  std::shared_ptr<zelk_client::Zelk> zelk_;
};

}  // namespace

QCoro::Task<std::optional<ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, zelk_client::Zelk& zelk, zelk_client::Logger& logger) {
  FixedBus bus(zelk);
  co_return co_await _handleChangeIpAddress(std::move(request), bus, logger);
}

QCoro::Task<std::optional<ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, ChangeBus& bus, zelk_client::Logger& logger) {
  using enum ChangeIpAddressError;
  // Checked before anything is written.
  auto numbers = parseIpv4Address(request.newIpAddress);
  if (!numbers) co_return failure(communication);
  Requests requests(bus);

  auto settings = co_await requests.read(settings_param);
  if (!settings || !*settings) {
    ChangeIpAddressFailedResponse failed = failure(communication);
    failed.held = requests.held();
    co_return failed;
  }
  Undo undo;
  if ((**settings & address_writable_bit) == 0) {
    // Written back on failure even when the write seemed refused: it may
    // have been taken.
    undo.settings = WriteBack{settings_param, **settings};
    auto written = co_await requests.write(settings_param, **settings | address_writable_bit);
    if (!written || !*written) co_return co_await failAfter(requests, logger, undo, communication);
    auto again = co_await requests.read(settings_param);
    if (!again) co_return co_await failAfter(requests, logger, undo, communication);
    if (!**written || !*again || (**again & address_writable_bit) == 0) {
      co_return co_await failAfter(requests, logger, undo, write);
    }
  }

  // The old numbers, to write back should a later step fail.
  std::array<std::uint16_t, 4> old_numbers{};
  for (int i = 0; i < 4; ++i) {
    auto old = co_await requests.read(first_address_param + i);
    if (!old || !*old) co_return co_await failAfter(requests, logger, undo, communication);
    old_numbers[static_cast<std::size_t>(i)] = **old;
  }

  for (std::size_t i = 0; i < 4; ++i) {
    const int parameter = first_address_param + static_cast<int>(i);
    const std::uint16_t number = (*numbers)[i];
    // The one that fails too: its write may have been taken.
    undo.numbers.push_back({parameter, old_numbers[i]});
    auto written = co_await requests.write(parameter, number);
    if (!written || !*written) co_return co_await failAfter(requests, logger, undo, communication);
    auto back = co_await requests.read(parameter);
    if (!back) co_return co_await failAfter(requests, logger, undo, communication);
    if (!**written || !*back || **back != number) co_return co_await failAfter(requests, logger, undo, write);
  }

  // Every number is confirmed: only the unit's taking them is left, which
  // the fresh child commands when the failed one could not.
  const std::optional<bool> restarted = co_await requests.commandRestart();
  if (!restarted) {
    // The bus was closed before the command left: the unit holds the new
    // address but works with the old one until it restarts.
    ChangeIpAddressFailedResponse failed = failure(communication);
    failed.held = requests.held();
    co_return failed;
  }
  if (!*restarted) co_await requests.commandRestart();
  co_return std::nullopt;
}

}  // namespace smoke_manager
