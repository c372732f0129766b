// Bus frames of `Zelk`: building with the alternating parity byte, sending
// through the API's raw-message route and checking the reply.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "zelk_client/zelk.hpp"

namespace zelk_client {

// The order is start byte, recipient, payload, parity, checksum. The checksum is taken over
// everything before it, so it must be appended last.
Bytes Zelk::_buildStringMessage(const Bytes& payload, const ModuleIdentifier& identifier) {
  Bytes frame{frame_start};
  Bytes recipient = buildStringMessageRecipient(identifier);
  frame.insert(frame.end(), recipient.begin(), recipient.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The current parity goes into the frame before the toggle, so between calls parity_ holds the
  // parity of the next frame, not of the last one.
  frame.push_back(parityByte(parity_));
  // Toggled whatever becomes of the frame.
  parity_ = parity_ == MessageParity::even ? MessageParity::odd : MessageParity::even;
  frame.push_back(checksum(frame));
  return frame;
}

// Undoes the toggle made while building to find the expected parity. No other frame may therefore
// be built between sending a frame and checking its reply.
bool Zelk::_genMsgResponseIsValid(const Bytes& reply) const {
  // Parity and checksum are the last two bytes, so a shorter reply cannot hold both.
  if (reply.size() < 2) return false;
  const std::uint8_t parity = reply[reply.size() - 2];
  // The reply must echo the parity of the frame built last.
  const MessageParity last_built = parity_ == MessageParity::even ? MessageParity::odd : MessageParity::even;
  if (parity != parityByte(last_built)) return false;
  return checksum(reply.data(), reply.data() + reply.size() - 1) == reply.back();
}

QCoro::Task<ZelkResult<Bytes>> Zelk::_genMsg(Bytes frame, bool getReply) {
  logger_->info(QStringLiteral("Sending gen msg: ") + formatBytes(frame));
  QJsonArray message;
  for (auto b : frame) message.append(static_cast<int>(b));
  QJsonObject body{{QStringLiteral("message"), message}, {QStringLiteral("expect_reply"), getReply}};
  RequestOptions options{QStringLiteral("POST"),
                         Headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                         QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))};
  auto result = co_await fetchAndParse<Bytes>(
      _buildBusPath() + QStringLiteral("/message"),
      [](const QJsonValue& value) -> std::expected<Bytes, QString> {
        if (!value.isObject() || !value.toObject().value(QStringLiteral("data")).isArray()) {
          return std::unexpected(QStringLiteral("data is not a list"));
        }
        Bytes bytes;
        for (const QJsonValue& item : value.toObject().value(QStringLiteral("data")).toArray()) {
          // The default of -1 makes a non-number fail the range test. That test also comes before
          // the cast to int, which then only sees 0 to 255; 3.5 fails the last comparison.
          double number = item.toDouble(-1);
          if (!item.isDouble() || number < 0 || number > 255 || number != static_cast<int>(number)) {
            return std::unexpected(QStringLiteral("data holds a value that is not a byte"));
          }
          bytes.push_back(static_cast<std::uint8_t>(number));
        }
        return bytes;
      },
      std::move(options));
  if (result) {
    // Without an expected reply only an empty data list is accepted, and parity and checksum are
    // not looked at.
    const bool valid = getReply ? _genMsgResponseIsValid(*result) : result->empty();
    if (!valid) result = std::unexpected(ZelkCommunicationError::invalidReply);
  }
  logger_->info(QStringLiteral("Recieved: ") + (result ? formatBytes(*result) : toString(result.error())));
  co_return result;
}

}  // namespace zelk_client
