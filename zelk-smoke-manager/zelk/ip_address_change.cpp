#include "zelk/ip_address_change.hpp"

#include <QStringList>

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

QCoro::Task<std::optional<ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, zelk_client::Zelk& zelk, zelk_client::Logger& logger) {
  // Checked before anything is written.
  auto numbers = parseIpv4Address(request.newIpAddress);
  if (!numbers) co_return failure(ChangeIpAddressError::communication);

  auto settings = co_await zelk.centralEepromRead(settings_param);
  if (!settings) co_return failure(ChangeIpAddressError::communication);
  if ((*settings & address_writable_bit) == 0) {
    auto written = co_await zelk.centralEepromWrite(settings_param, *settings | address_writable_bit);
    if (!written) co_return failure(ChangeIpAddressError::communication);
    auto again = co_await zelk.centralEepromRead(settings_param);
    if (!again || (*again & address_writable_bit) == 0) co_return failure(ChangeIpAddressError::write);
  }

  // The old numbers, to write back should a later step fail.
  std::array<std::uint16_t, 4> old_numbers{};
  for (int i = 0; i < 4; ++i) {
    auto old = co_await zelk.centralEepromRead(first_address_param + i);
    if (!old) co_return failure(ChangeIpAddressError::communication);
    old_numbers[static_cast<std::size_t>(i)] = *old;
  }

  std::optional<ChangeIpAddressError> failed;
  int reached = 0;
  for (; reached < 4 && !failed; ++reached) {
    const int parameter = first_address_param + reached;
    const std::uint16_t number = (*numbers)[static_cast<std::size_t>(reached)];
    auto written = co_await zelk.centralEepromWrite(parameter, number);
    if (!written) {
      failed = ChangeIpAddressError::communication;
      break;
    }
    auto back = co_await zelk.centralEepromRead(parameter);
    if (!back || *back != number) {
      failed = ChangeIpAddressError::write;
      break;
    }
  }
  if (failed) {
    // The one that failed too: its write may have been taken.
    for (int i = 0; i <= reached && i < 4; ++i) {
      auto restored = co_await zelk.centralEepromWrite(first_address_param + i, old_numbers[static_cast<std::size_t>(i)]);
      if (!restored) {
        logger.error(QStringLiteral("Could not write back EEPROM parameter %1 of the central unit: %2")
                         .arg(first_address_param + i)
                         .arg(zelk_client::toString(restored.error())));
      }
    }
    co_return failure(*failed);
  }

  co_await zelk.centralRamWrite();
  co_return std::nullopt;
}

}  // namespace smoke_manager
