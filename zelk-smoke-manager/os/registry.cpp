/*
 * Keeps a registry as a tree of nested JSON objects in one file, where a key holds its subkeys and
 * its values under two members. Each operation of FileRegistry takes the process-wide lock, builds
 * a fresh Tree, loads it and looks up the key; a change then puts the edited key back and saves
 * the whole tree. JSON objects are copied by value, so an edit reaches the file only through
 * setKey followed by save. When a damaged file could not be kept aside, memory_ takes the place of
 * the file in both load and save.
 */
#include "os/registry.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <mutex>
#include <utility>

#include "os/file_write.hpp"

namespace smoke_manager {

namespace {

constexpr auto subkeys_member = "subkeys";
constexpr auto values_member = "values";

// These texts are what the file stores as a value's type, so renaming one makes values already
// written with it read as missing.
constexpr std::array value_type_names{
    std::pair{RegistryValueType::string, "string"},   std::pair{RegistryValueType::expandString, "expandString"},
    std::pair{RegistryValueType::link, "link"},       std::pair{RegistryValueType::dword, "dword"},
    std::pair{RegistryValueType::qword, "qword"},     std::pair{RegistryValueType::binary, "binary"},
    std::pair{RegistryValueType::multiString, "multiString"},
};

std::optional<RegistryValueType> valueTypeFromName(const QString& name) {
  for (const auto& [type, type_name] : value_type_names) {
    if (name == QLatin1String(type_name)) return type;
  }
  return std::nullopt;
}

// Every change reads, edits and replaces the whole file; the lock keeps two
// threads of this process from interleaving those steps.
std::mutex& fileLock() {
  static std::mutex lock;
  return lock;
}

// Empty parts are dropped: "" gives no parts and so names the root, and a trailing backslash
// changes nothing.
QStringList splitPath(const QString& key_path) {
  QStringList parts = key_path.split(u'\\', Qt::SkipEmptyParts);
  return parts;
}

// The member of `object` whose name equals `name` without regard to case.
std::optional<QString> findName(const QJsonObject& object, const QString& name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.key();
  }
  return std::nullopt;
}

RegistryError keyNotFound(const QString& key_path) {
  return {registry_error_file_not_found, QStringLiteral("The key does not exist: ") + key_path};
}

// One operation's working copy of the registry. It refers to the owner's warn_ and memory_, so it
// must not outlive the FileRegistry, and it is used under the file lock, with load called first.
class Tree {
 public:
  Tree(const QString& path, const DamagedFileWarning& warn, std::optional<QJsonObject>& memory)
      : path_(path), warn_(warn), memory_(memory) {}

  RegistryResult<void> load() {
    if (memory_) {
      root_ = *memory_;
      return {};
    }
    QFile file(path_);
    // A missing file is an empty registry, not an error; the first save creates it along with its
    // folder.
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) {
      return std::unexpected(RegistryError{registry_error_access_denied, file.errorString()});
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // A damaged stand-in reads as an empty registry rather than locking the
    // app out of its own values; it is kept, since the next change would
    // replace it. One that cannot be kept stays as it is: the registry then
    // lives in memory for the rest of the run.
    if (isDamagedJsonObject(bytes)) {
      // root_ is still empty here, so both outcomes start from an empty registry; they differ in
      // whether later saves go to the file or to memory_.
      if (!keepDamagedFile(path_, warn_)) memory_ = QJsonObject{};
      return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) root_ = document.object();
    return {};
  }

  RegistryResult<void> save() const {
    if (memory_) {
      // memory_ is a reference, so this const method still updates the copy held by the registry,
      // which the next operation loads.
      memory_ = root_;
      return {};
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // QSaveFile writes to a temporary file that replaces the old one only at commit, so a failure
    // before that leaves the previous contents in place.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
      return std::unexpected(RegistryError{registry_error_access_denied, file.errorString()});
    }
    if (auto written = writeWhole(file, QJsonDocument(root_).toJson(QJsonDocument::Indented)); !written) {
      file.cancelWriting();
      return std::unexpected(RegistryError{registry_error_access_denied, written.error()});
    }
    if (!file.commit()) return std::unexpected(RegistryError{registry_error_access_denied, file.errorString()});
    return {};
  }

  // The key at `key_path`, none when a part is missing.
  std::optional<QJsonObject> key(const QString& key_path) const {
    // Walks down one part at a time and ends with a copy of the key. A key without a subkeys
    // member reads as having an empty one, so a search below it ends in none.
    QJsonObject current = root_;
    for (const QString& part : splitPath(key_path)) {
      const QJsonObject subkeys = current.value(subkeys_member).toObject();
      const auto found = findName(subkeys, part);
      if (!found) return std::nullopt;
      current = subkeys.value(*found).toObject();
    }
    return current;
  }

  // Replaces the key at `key_path`, whose parents exist.
  void setKey(const QString& key_path, const QJsonObject& key) { root_ = replaced(root_, splitPath(key_path), key); }

 private:
  // Rebuilds the objects along the path from the bottom up: for "A\B" the new B goes into the
  // subkeys of A, and that A into the subkeys of the root. Siblings survive because each level
  // starts from its present contents. An empty path replaces the root itself.
  static QJsonObject replaced(QJsonObject parent, QStringList parts, const QJsonObject& key) {
    if (parts.isEmpty()) return key;
    const QString first = parts.takeFirst();
    QJsonObject subkeys = parent.value(subkeys_member).toObject();
    // The stored spelling is reused, so "software" replaces an existing "SOFTWARE" instead of
    // adding a second member beside it.
    const QString name = findName(subkeys, first).value_or(first);
    subkeys.insert(name, replaced(subkeys.value(name).toObject(), parts, key));
    parent.insert(subkeys_member, subkeys);
    return parent;
  }

  QString path_;
  const DamagedFileWarning& warn_;
  std::optional<QJsonObject>& memory_;
  QJsonObject root_;
};

}  // namespace

QString toString(RegistryValueType type) {
  for (const auto& [value_type, name] : value_type_names) {
    if (value_type == type) return QStringLiteral("RegistryValueType.") + QLatin1String(name);
  }
  return {};
}

std::shared_ptr<Registry> Registry::currentUser(const DamagedFileWarning& warn) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::make_shared<FileRegistry>(folder + QStringLiteral("/zelk_smoke_manager/registry.json"), warn);
}

FileRegistry::FileRegistry(QString file_path, DamagedFileWarning warn)
    : file_path_(std::move(file_path)), warn_(std::move(warn)) {}

RegistryResult<QStringList> FileRegistry::subkeyNames(const QString& key_path) {
  const std::scoped_lock lock(fileLock());
  Tree tree(file_path_, warn_, memory_);
  if (auto loaded = tree.load(); !loaded) return std::unexpected(loaded.error());
  const auto key = tree.key(key_path);
  if (!key) return std::unexpected(keyNotFound(key_path));
  return key->value(subkeys_member).toObject().keys();
}

RegistryResult<void> FileRegistry::createSubkey(const QString& parent_path, const QString& name) {
  const std::scoped_lock lock(fileLock());
  Tree tree(file_path_, warn_, memory_);
  if (auto loaded = tree.load(); !loaded) return loaded;
  auto parent = tree.key(parent_path);
  if (!parent) return std::unexpected(keyNotFound(parent_path));
  QJsonObject subkeys = parent->value(subkeys_member).toObject();
  // An existing subkey keeps all it holds, and the file is not rewritten.
  if (findName(subkeys, name)) return {};
  subkeys.insert(name, QJsonObject{});
  parent->insert(subkeys_member, subkeys);
  tree.setKey(parent_path, *parent);
  return tree.save();
}

RegistryResult<std::optional<RegistryValue>> FileRegistry::readValue(const QString& key_path, const QString& name) {
  const std::scoped_lock lock(fileLock());
  Tree tree(file_path_, warn_, memory_);
  if (auto loaded = tree.load(); !loaded) return std::unexpected(loaded.error());
  const auto key = tree.key(key_path);
  if (!key) return std::unexpected(keyNotFound(key_path));
  const QJsonObject values = key->value(values_member).toObject();
  const auto found = findName(values, name);
  // A missing key is an error, but a missing value is a success that holds nothing, as is one
  // whose stored type is not in the table.
  if (!found) return std::optional<RegistryValue>{};
  const QJsonObject stored = values.value(*found).toObject();
  const auto type = valueTypeFromName(stored.value("type").toString());
  if (!type) return std::optional<RegistryValue>{};
  // The name returned is the spelling in the file, which may differ in letter case from the one
  // asked for.
  return std::optional<RegistryValue>{RegistryValue{*found, *type, stored.value("data").toString()}};
}

RegistryResult<void> FileRegistry::deleteValue(const QString& key_path, const QString& name) {
  const std::scoped_lock lock(fileLock());
  Tree tree(file_path_, warn_, memory_);
  if (auto loaded = tree.load(); !loaded) return loaded;
  auto key = tree.key(key_path);
  if (!key) return std::unexpected(keyNotFound(key_path));
  QJsonObject values = key->value(values_member).toObject();
  const auto found = findName(values, name);
  // Unlike in readValue, a missing value is an error here, with the same code as a missing key,
  // and nothing is saved.
  if (!found) return std::unexpected(RegistryError{registry_error_file_not_found, QStringLiteral("No value ") + name});
  values.remove(*found);
  key->insert(values_member, values);
  tree.setKey(key_path, *key);
  return tree.save();
}

RegistryResult<void> FileRegistry::writeValue(const QString& key_path, const RegistryValue& value) {
  const std::scoped_lock lock(fileLock());
  Tree tree(file_path_, warn_, memory_);
  if (auto loaded = tree.load(); !loaded) return loaded;
  auto key = tree.key(key_path);
  if (!key) return std::unexpected(keyNotFound(key_path));
  QJsonObject values = key->value(values_member).toObject();
  // Writing "path" over a stored "Path" replaces its type and data but keeps the spelling "Path";
  // a new name is stored as given.
  const QString name = findName(values, value.name).value_or(value.name);
  QString type_name;
  for (const auto& [type, type_text] : value_type_names) {
    if (type == value.type) type_name = QLatin1String(type_text);
  }
  values.insert(name, QJsonObject{{"type", type_name}, {"data", value.data}});
  key->insert(values_member, values);
  tree.setKey(key_path, *key);
  return tree.save();
}

}  // namespace smoke_manager
