// The current user's registry as the app sees it: keys below the hive named
// by paths such as "SOFTWARE\ZELK\ZELK Rivod Aderare", and typed values.
// Here it is a stand-in file that keeps each value's type and matches key and
// value names without regard to letter case, as the system registry does.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

#include "os/damaged_file.hpp"

namespace smoke_manager {

enum class RegistryValueType { string, expandString, link, dword, qword, binary, multiString };

QString toString(RegistryValueType type);

struct RegistryValue {
  QString name;
  RegistryValueType type = RegistryValueType::string;
  // The text of a text value; other types keep their data in a text form too.
  QString data;

  // Names compare without letter case, as the registry matches them.
  friend bool operator==(const RegistryValue& a, const RegistryValue& b) {
    return a.type == b.type && a.data == b.data && a.name.compare(b.name, Qt::CaseInsensitive) == 0;
  }
};

struct RegistryError {
  int code = 0;
  QString message;
  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

template <typename T>
using RegistryResult = std::expected<T, RegistryError>;

class Registry {
 public:
  virtual ~Registry() = default;

  // The names of the subkeys of a key ("" is the hive itself). A key that
  // does not exist is an error.
  virtual RegistryResult<QStringList> subkeyNames(const QString& key_path) = 0;
  // Creates the subkey, or opens it when one of that name exists in any
  // letter case.
  virtual RegistryResult<void> createSubkey(const QString& parent_path, const QString& name) = 0;
  // None when the key has no value of that name.
  virtual RegistryResult<std::optional<RegistryValue>> readValue(const QString& key_path, const QString& name) = 0;
  virtual RegistryResult<void> deleteValue(const QString& key_path, const QString& name) = 0;
  virtual RegistryResult<void> writeValue(const QString& key_path, const RegistryValue& value) = 0;

  // The current user's registry: the stand-in file in the user's config
  // folder.
  static std::shared_ptr<Registry> currentUser(const DamagedFileWarning& warn = {});
};

// Error codes of the stand-in, numbered as the system's.
inline constexpr int registry_error_file_not_found = 2;
inline constexpr int registry_error_access_denied = 5;

// The stand-in: one JSON file, read afresh at every access and replaced
// atomically at every change, so a registry object on another thread sees
// the changes at once.
class FileRegistry final : public Registry {
 public:
  // A file that is not one JSON object is kept aside (see damaged_file.hpp)
  // when it is read, and the registry starts empty; when it cannot be kept,
  // this registry lives in memory from then on and never writes the file.
  explicit FileRegistry(QString file_path, DamagedFileWarning warn = {});

  RegistryResult<QStringList> subkeyNames(const QString& key_path) override;
  RegistryResult<void> createSubkey(const QString& parent_path, const QString& name) override;
  RegistryResult<std::optional<RegistryValue>> readValue(const QString& key_path, const QString& name) override;
  RegistryResult<void> deleteValue(const QString& key_path, const QString& name) override;
  RegistryResult<void> writeValue(const QString& key_path, const RegistryValue& value) override;

  const QString& filePath() const { return file_path_; }

 private:
  QString file_path_;
  DamagedFileWarning warn_;
  // The values of a damaged file that could not be kept; under the file lock.
  std::optional<QJsonObject> memory_;
};

}  // namespace smoke_manager
