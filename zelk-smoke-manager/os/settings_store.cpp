#include "os/settings_store.hpp"

#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QVariant>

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
  return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
  static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
  return format;
}

// QSettings would read a damaged file as empty and replace it at its next
// write; it goes aside first.
const QString& checked(const QString& file_path, const DamagedFileWarning& warn) {
  QFile file(file_path);
  if (file.open(QIODevice::ReadOnly) && isDamagedJsonObject(file.readAll())) {
    file.close();
    keepDamagedFile(file_path, warn);
  }
  return file_path;
}

}  // namespace

SettingsStore::SettingsStore(const QString& file_path, const DamagedFileWarning& warn)
    : settings_(checked(file_path, warn), jsonFormat()) {}

std::shared_ptr<SettingsStore> SettingsStore::currentUser(const DamagedFileWarning& warn) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return std::make_shared<SettingsStore>(folder + QStringLiteral("/zelk_smoke_manager/settings.json"), warn);
}

std::optional<bool> SettingsStore::getBool(const QString& key) const {
  const QVariant value = settings_.value(key);
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

std::optional<QString> SettingsStore::getString(const QString& key) const {
  const QVariant value = settings_.value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key) const {
  const QVariant value = settings_.value(key);
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList texts;
  for (const QVariant& entry : value.toList()) {
    if (entry.typeId() != QMetaType::QString) return std::nullopt;
    texts.append(entry.toString());
  }
  return texts;
}

void SettingsStore::setBool(const QString& key, bool value) { settings_.setValue(key, value); }
void SettingsStore::setString(const QString& key, const QString& value) { settings_.setValue(key, value); }
void SettingsStore::setStringList(const QString& key, const QStringList& value) {
  settings_.setValue(key, QVariant(value));
}

void SettingsStore::sync() { settings_.sync(); }

}  // namespace smoke_manager
