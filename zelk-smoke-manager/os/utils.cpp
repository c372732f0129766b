/*
 * Reads and writes the app's text flags through the registry object it is handed. A value is
 * written only after the path of its key has been walked and completed level by level, so callers
 * need not create keys first. The first registry error ends an operation and is returned to the
 * caller; steps already done stay done.
 */
#include "os/utils.hpp"

namespace smoke_manager {

namespace {

const QString startedMarkerName = QStringLiteral("StartedSiceLastInstall");

bool isTextType(RegistryValueType type) {
  return type == RegistryValueType::string || type == RegistryValueType::expandString ||
         type == RegistryValueType::link;
}

RegistryValue text(const QString& name, const QString& data) { return {name, RegistryValueType::string, data}; }

}  // namespace

// The path grows one level per turn: for "A\B" the parent is first empty, then "A". Empty parts
// are skipped, so a doubled or trailing backslash adds no level, and an empty path succeeds
// without creating anything.
RegistryResult<void> createRegPath(Registry& registry, const QString& key_path) {
  QString parent;
  for (const QString& part : key_path.split(u'\\', Qt::SkipEmptyParts)) {
    const auto names = registry.subkeyNames(parent);
    if (!names) return std::unexpected(names.error());
    // Exact comparison, as the app does it; a name in other letter case is
    // created again, which opens the existing key.
    if (!names->contains(part, Qt::CaseSensitive)) {
      if (auto created = registry.createSubkey(parent, part); !created) return created;
    }
    parent = parent.isEmpty() ? part : parent + u'\\' + part;
  }
  return {};
}

RegistryResult<void> _createCurrentUseVQKReg(Registry& registry) { return createRegPath(registry, appRegistryKey); }

RegistryResult<bool> getStartedSiceLastInstall(Registry& registry) {
  if (auto created = _createCurrentUseVQKReg(registry); !created) return std::unexpected(created.error());
  const auto value = registry.readValue(appRegistryKey, startedMarkerName);
  if (!value) return std::unexpected(value.error());
  if (!value->has_value() || !isTextType((*value)->type)) {
    if (auto written = registry.writeValue(appRegistryKey, text(startedMarkerName, "False")); !written) {
      return std::unexpected(written.error());
    }
    return false;
  }
  // The comparison is exact: a text such as "true" answers false and stays in the registry as it
  // is.
  return (*value)->data == QStringLiteral("True");
}

RegistryResult<void> setStartedSinceLastInstall(Registry& registry) {
  if (auto created = _createCurrentUseVQKReg(registry); !created) return created;
  return registry.writeValue(appRegistryKey, text(startedMarkerName, "True"));
}

RegistryResult<void> setRegValue(Registry& registry, const QString& key_path, const RegistryValue& value) {
  if (auto created = createRegPath(registry, key_path); !created) return created;
  const auto present = registry.readValue(key_path, value.name);
  if (!present) return std::unexpected(present.error());
  // An equal value ends the call without a write. One that differs in type or data is deleted
  // before the new one is written.
  if (present->has_value()) {
    if (**present == value) return {};
    if (auto deleted = registry.deleteValue(key_path, value.name); !deleted) return deleted;
  }
  return registry.writeValue(key_path, value);
}

RegistryResult<void> ensureCorrectDriverSettings(Registry& registry) {
  if (auto net = setRegValue(registry, driverNetSetupKey, text("CompatibleMode", "True")); !net) return net;
  return setRegValue(registry, driverSerialAdvancedKey, text("AutoEchoDetect", "True"));
}

// Stricter than isTextType(): an expandString or link holding "True" answers false, as does a
// missing value.
bool isTrueText(const std::optional<RegistryValue>& value) {
  return value.has_value() && value->type == RegistryValueType::string && value->data == QStringLiteral("True");
}

}  // namespace smoke_manager
