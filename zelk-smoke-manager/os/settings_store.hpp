// The per-user key-value store of the app's settings: a JSON file read and
// written through QSettings, so a bool stays a bool and a list a list. A
// value of another type than asked for reads as missing.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "os/damaged_file.hpp"

namespace smoke_manager {

class SettingsStore {
 public:
  // The store in the file given; currentUser() gives the user's own. A file
  // that is not one JSON object is kept aside (see damaged_file.hpp) and the
  // store starts empty; when it cannot be kept, the store lives in memory for
  // this run and never writes the file.
  explicit SettingsStore(const QString& file_path, const DamagedFileWarning& warn = {});
  static std::shared_ptr<SettingsStore> currentUser(const DamagedFileWarning& warn = {});

  std::optional<bool> getBool(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  // A list whose every entry is a text; anything else reads as missing.
  std::optional<QStringList> getStringList(const QString& key) const;

  // Each write goes to the file at once. One that fails leaves the file as
  // it was and keeps the value in memory for this run.
  void setBool(const QString& key, bool value);
  void setString(const QString& key, const QString& value);
  void setStringList(const QString& key, const QStringList& value);

  void sync();
  QString filePath() const { return file_path_; }
  // False while the store lives in memory only.
  bool writesFile() const { return settings_ != nullptr; }
  // Told of the first write of the file that fails, once until a write
  // succeeds again.
  void onWriteFailure(std::function<void(const QString& path)> warn) { write_failed_ = std::move(warn); }

 private:
  QVariant value(const QString& key) const;
  bool fileHoldsTheSettings() const;
  void setValue(const QString& key, const QVariant& value);

  QString file_path_;
  std::unique_ptr<QSettings> settings_;
  QVariantMap memory_;
  std::function<void(const QString& path)> write_failed_;
  bool told_write_failure_ = false;
};

}  // namespace smoke_manager
