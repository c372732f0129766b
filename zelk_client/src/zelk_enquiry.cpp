// Type enquiries: the plain and the extended form, and the fallback that
// reads the module's program name when only the plain form is answered.

#include <QRegularExpression>

#include "zelk_client/zelk.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace zelk_client {

namespace {

// The range spans 16 parameters, so a read in byte format yields 32 bytes, and readMemory can
// fetch it in one frame when multi-reads are allowed.
constexpr int program_name_first = 256;
constexpr int program_name_last = 271;
constexpr qsizetype extended_fields = 6;

// Reply bytes as character codes, one each.
QByteArray textOf(const Bytes& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

bool wholeMatch(const char* pattern, const QString& text) {
  return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(text).hasMatch();
}

// Callers match the text against digits first, so a failure here means overflow:
// 9223372036854775808 is one too many for the signed 64-bit value.
std::optional<std::int64_t> decimalOf(const QString& digits) {
  bool ok = false;
  qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

// Splits the reply at its zero bytes and checks the fields in order. Missing trailing fields count
// as empty and fields past the sixth are ignored. Only the option and the PLC version may be empty
// and then stay unset. A bad article, variant or option gives invalidValue, a bad later field
// invalidReply.
ZelkResult<ExtendedTypeEnquiryParts> parseExtendedReply(const QByteArray& reply) {
  QList<QByteArray> fields = reply.split('\0');
  while (fields.size() < extended_fields) fields.append(QByteArray());
  auto field = [&](int i) { return QString::fromLatin1(fields[i]); };
  using enum ZelkCommunicationError;

  if (!wholeMatch("[A-Z][A-Z0-9]{2}", field(0))) return std::unexpected(invalidValue);
  // No field of this reply carries the group bit, so it is set to true. The empty version is only
  // a placeholder until the firmware field is parsed.
  ExtendedTypeEnquiryParts parts{ZelkDeviceType::fromArticleID(field(0)), Version{}, {}, {}, {}, true, {}};
  if (!wholeMatch("\\d+", field(1))) return std::unexpected(invalidValue);
  parts.variant = decimalOf(field(1));
  if (!parts.variant) return std::unexpected(invalidValue);
  if (!field(2).isEmpty()) {
    if (!wholeMatch("\\d+", field(2))) return std::unexpected(invalidValue);
    parts.option = decimalOf(field(2));
    if (!parts.option) return std::unexpected(invalidValue);
  }
  auto firmware = Version::tryFromString(field(3));
  if (!firmware) return std::unexpected(invalidReply);
  parts.fwVersion = *firmware;
  if (!field(4).isEmpty()) {
    parts.plcVersion = Version::tryFromString(field(4));
    if (!parts.plcVersion) return std::unexpected(invalidReply);
  }
  // An empty serial number is no number either.
  if (!wholeMatch("\\d+", field(5))) return std::unexpected(invalidReply);
  parts.serialNumber = decimalOf(field(5));
  if (!parts.serialNumber) return std::unexpected(invalidReply);
  return parts;
}

}  // namespace

QCoro::Task<ZelkResult<QString>> Zelk::enquiry(ModuleIdentifier identifier) {
  const Bytes payload{0x05};
  auto reply = co_await _genMsg(_buildStringMessage(payload, identifier));
  if (!reply) co_return std::unexpected(reply.error());
  co_return QString::fromLatin1(textOf(trimMessageEnd(*reply)));
}

// A zero byte in the text marks the extended form, since it separates the fields there. Text
// without one goes to the plain parser, whose own error is replaced by invalidReply.
QCoro::Task<ZelkResult<std::variant<ExtendedTypeEnquiryParts, TypeEnquiryParts>>> Zelk::rawExtendedTypeEnquiry(
    ModuleIdentifier identifier) {
  using Parts = std::variant<ExtendedTypeEnquiryParts, TypeEnquiryParts>;
  const Bytes payload{0x05, 0x05};
  auto reply = co_await _genMsg(_buildStringMessage(payload, identifier));
  if (!reply) co_return std::unexpected(reply.error());
  QByteArray text = textOf(trimMessageEnd(*reply));
  if (!text.contains('\0')) {
    auto plain = parseTypeEnquiry(QString::fromLatin1(text));
    if (!plain) co_return std::unexpected(ZelkCommunicationError::invalidReply);
    co_return Parts{*plain};
  }
  auto extended = parseExtendedReply(text);
  if (!extended) co_return std::unexpected(extended.error());
  co_return Parts{*extended};
}

QCoro::Task<ZelkResult<ExtendedTypeEnquiryParts>> Zelk::extendedTypeEnquiry(ModuleIdentifier identifier) {
  auto raw = co_await rawExtendedTypeEnquiry(identifier);
  if (!raw) co_return std::unexpected(raw.error());
  if (auto* extended = std::get_if<ExtendedTypeEnquiryParts>(&*raw)) co_return *extended;

  const auto plain = std::get<TypeEnquiryParts>(*raw);
  // The type and version just learned let readMemory decide whether it may use multi-reads for the
  // program name.
  auto presumed = identifier.from({.presumedDevice = PresumedDevice{plain.deviceType, plain.version}});
  auto memory = co_await readMemory(presumed, MemoryReadConfig{program_name_first, program_name_last},
                                    MemoryType::eeprom, MemoryReadFormat::bytes);
  // A failed read fails the whole enquiry, although the plain parts are already known.
  if (!memory) co_return std::unexpected(memory.error());
  QByteArray name;
  for (auto byte : *memory) {
    // The name ends at the first zero byte, or fills all 32 bytes.
    if (byte == 0) break;
    name += static_cast<char>(byte);
  }
  auto program = parsePlcString(QString::fromLatin1(name));
  ExtendedTypeEnquiryParts parts{plain.deviceType, plain.version, {}, {}, {}, plain.groupBit.value_or(true), {}};
  // A name that does not parse is no error: variant, option and PLC version then stay unset. The
  // serial number stays unset in this fallback in either case.
  if (program) {
    parts.variant = program->variant;
    parts.option = program->option;
    parts.plcVersion = program->version;
  }
  co_return parts;
}

}  // namespace zelk_client
