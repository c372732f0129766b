#include "os/settings_store.hpp"

#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>

#include "os/file_write.hpp"

namespace smoke_manager {

namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) return true;
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (!document.isObject()) return false;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), it.value().toVariant());
  return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), QJsonValue::fromVariant(it.value()));
  // A false answer keeps QSettings from committing the file.
  return writeWhole(device, QJsonDocument(object).toJson(QJsonDocument::Indented)).has_value();
}

QSettings::Format jsonFormat() {
  static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
  return format;
}

// QSettings would read a damaged file as empty and replace it at its next
// write; it goes aside first. False when it is damaged and stays where it is.
bool usable(const QString& file_path, const DamagedFileWarning& warn) {
  QFile file(file_path);
  if (!file.open(QIODevice::ReadOnly) || !isDamagedJsonObject(file.readAll())) return true;
  file.close();
  return keepDamagedFile(file_path, warn);
}

}  // namespace

SettingsStore::SettingsStore(const QString& file_path, const DamagedFileWarning& warn) : file_path_(file_path) {
  if (usable(file_path, warn)) settings_ = std::make_unique<QSettings>(file_path, jsonFormat());
}

std::shared_ptr<SettingsStore> SettingsStore::currentUser(const DamagedFileWarning& warn) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::make_shared<SettingsStore>(folder + QStringLiteral("/zelk_smoke_manager/settings.json"), warn);
}

std::optional<bool> SettingsStore::getBool(const QString& key) const {
  const QVariant stored = value(key);
  if (stored.typeId() != QMetaType::Bool) return std::nullopt;
  return stored.toBool();
}

std::optional<QString> SettingsStore::getString(const QString& key) const {
  const QVariant stored = value(key);
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  return stored.toString();
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key) const {
  const QVariant stored = value(key);
  if (stored.typeId() == QMetaType::QStringList) return stored.toStringList();
  if (stored.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList texts;
  for (const QVariant& entry : stored.toList()) {
    if (entry.typeId() != QMetaType::QString) return std::nullopt;
    texts.append(entry.toString());
  }
  return texts;
}

QVariant SettingsStore::value(const QString& key) const {
  return settings_ ? settings_->value(key) : memory_.value(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) {
  if (!settings_) {
    memory_.insert(key, value);
    return;
  }
  settings_->setValue(key, value);
  // Written now, so that a failure is known while the user is there.
  sync();
}

void SettingsStore::setBool(const QString& key, bool value) { setValue(key, value); }
void SettingsStore::setString(const QString& key, const QString& value) { setValue(key, value); }
void SettingsStore::setStringList(const QString& key, const QStringList& value) { setValue(key, QVariant(value)); }

void SettingsStore::sync() {
  if (!settings_) return;
  settings_->sync();
  // QSettings keeps its first failure for good: after one, the file itself
  // tells whether it now holds what the store holds.
  if (settings_->status() == QSettings::NoError || fileHoldsTheSettings()) {
    // Told again when writing fails anew, for whatever reason.
    told_write_failure_ = false;
    return;
  }
  if (told_write_failure_) return;
  told_write_failure_ = true;
  if (write_failed_) write_failed_(file_path_);
}

bool SettingsStore::fileHoldsTheSettings() const {
  QFile file(file_path_);
  QSettings::SettingsMap held;
  if (!file.open(QIODevice::ReadOnly) || !readJson(file, held)) return false;
  const QStringList keys = settings_->allKeys();
  return std::ranges::all_of(keys, [&](const QString& key) {
    return QJsonValue::fromVariant(held.value(key)) == QJsonValue::fromVariant(settings_->value(key));
  });
}

}  // namespace smoke_manager
