#pragma once

// The values that name bus units and what they are: module addresses,
// versions and device types; also how a bus is reached and its status.

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace zelk_client {

// A firmware or program version: three non-negative numbers.
struct Version {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  // "3.86" or "3.86.0" (the whole text); none for anything else, and for
  // numbers beyond 64 bits.
  static std::optional<Version> tryFromString(const QString& text);
  QString toString() const;
  // Negative, zero or positive, by major, then minor, then patch.
  int compareTo(const Version& other) const;
  friend auto operator<=>(const Version&, const Version&) = default;
};

enum class KnownDeviceType {
  gz3, gz4, gz5, gz6, p47, p49, nw6, nw7, nq8, y64, y65,
  j14, j15, j61, w26, w38, w63, w86, w91, gv8, gv9, u58,
};

// "KnownDeviceType.gz5".
QString toString(KnownDeviceType type);
QString articleIdOf(KnownDeviceType type);
QString displayNameOf(KnownDeviceType type);

// An article id outside the table. It has no equality of its own: two are
// equal only when they are the same object.
class UnknownDeviceType {
 public:
  explicit UnknownDeviceType(QString article_id) : articleId(std::move(article_id)) {}
  const QString articleId;
};

class ZelkDeviceType {
 public:
  ZelkDeviceType(KnownDeviceType known) : kind_(known) {}  // NOLINT: a known type is a device type
  explicit ZelkDeviceType(std::shared_ptr<const UnknownDeviceType> unknown) : kind_(std::move(unknown)) {}

  // The first known type with exactly this article id (case matters), else
  // a new unknown type holding the text.
  static ZelkDeviceType fromArticleID(const QString& article_id);

  bool isKnown() const { return std::holds_alternative<KnownDeviceType>(kind_); }
  std::optional<KnownDeviceType> known() const;
  const UnknownDeviceType* unknown() const;
  QString articleId() const;

  // "GZ5-1:015": the article id, "-" and a variant other than 0, ":" and the
  // option in three digits.
  QString getFullArticle(std::optional<std::int64_t> variant = {}, std::optional<std::int64_t> option = {}) const;
  QString getDisplayName(std::optional<std::int64_t> variant = {}, std::optional<std::int64_t> option = {}) const;

  // "KnownDeviceType.gz5", or "UnknownDeviceType(xyz)".
  QString toString() const;
  std::size_t hash() const;

  friend bool operator==(const ZelkDeviceType& a, const ZelkDeviceType& b) { return a.kind_ == b.kind_; }

 private:
  std::variant<KnownDeviceType, std::shared_ptr<const UnknownDeviceType>> kind_;
};

// What the program believes a module to be.
struct PresumedDevice {
  ZelkDeviceType deviceType;
  Version version;
  friend bool operator==(const PresumedDevice&, const PresumedDevice&) = default;
};

// The bus address of one module. Equality and hash leave `presumedDevice`
// out: it is a belief about the module, not part of its address.
class ModuleIdentifier {
 public:
  struct Changes {
    std::optional<int> stationAddress = std::nullopt;
    std::optional<int> groupAddress = std::nullopt;
    std::optional<PresumedDevice> presumedDevice = std::nullopt;
  };

  ModuleIdentifier(int station_address, int group_address, std::optional<QString> type_filter = {},
                   std::optional<PresumedDevice> presumed_device = {})
      : stationAddress(station_address),
        groupAddress(group_address),
        typeFilter(std::move(type_filter)),
        presumedDevice(std::move(presumed_device)) {}

  // A copy with the given fields replaced; an absent field keeps its value.
  ModuleIdentifier from(const Changes& changes) const;

  friend bool operator==(const ModuleIdentifier& a, const ModuleIdentifier& b) {
    return a.stationAddress == b.stationAddress && a.groupAddress == b.groupAddress && a.typeFilter == b.typeFilter;
  }
  std::size_t hash() const;

  int stationAddress;
  int groupAddress;
  std::optional<QString> typeFilter;
  std::optional<PresumedDevice> presumedDevice;
};

// How a bus is reached; a plain value copied into messages.
struct NetworkConnectionConfig {
  QString ipAddress;
  int port = 1024;
  friend bool operator==(const NetworkConnectionConfig&, const NetworkConnectionConfig&) = default;
};

struct SerialConnectionConfig {
  QString serialPort;
  int baudrate = 4800;
  friend bool operator==(const SerialConnectionConfig&, const SerialConnectionConfig&) = default;
};

using ZelkConnectionConfig = std::variant<NetworkConnectionConfig, SerialConnectionConfig>;

struct BusStatus {
  bool doubleAddressing = false;
  bool shortedToGround = false;
  bool shortedToAC = false;
  bool shortedToDC = false;
  friend bool operator==(const BusStatus&, const BusStatus&) = default;
};

}  // namespace zelk_client

template <>
struct std::hash<zelk_client::ModuleIdentifier> {
  std::size_t operator()(const zelk_client::ModuleIdentifier& id) const { return id.hash(); }
};

template <>
struct std::hash<zelk_client::ZelkDeviceType> {
  std::size_t operator()(const zelk_client::ZelkDeviceType& type) const { return type.hash(); }
};

template <>
struct std::hash<zelk_client::Version> {
  std::size_t operator()(const zelk_client::Version& v) const {
    return qHashMulti(0, v.major, v.minor, v.patch);
  }
};
