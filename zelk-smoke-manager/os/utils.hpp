// The app's registry values: its key with the first-start marker, and the
// two settings of the bus driver that are set at every start.
#pragma once

#include "os/registry.hpp"

namespace smoke_manager {

inline const QString appRegistryKey = QStringLiteral("SOFTWARE\\ZELK\\ZELK Rivod Aderare");
inline const QString driverNetSetupKey = QStringLiteral("SOFTWARE\\ZELK\\ZELK Driver 3.5\\DefaultDeviceSetup\\NetSetup");
inline const QString driverSerialAdvancedKey =
    QStringLiteral("SOFTWARE\\ZELK\\ZELK Driver 3.5\\DefaultDeviceSetup\\SerialSetup\\Advanced");

// Creates each level of the app's key that is missing.
RegistryResult<void> _createCurrentUseVQKReg(Registry& registry);

// Whether the app has started since it was installed. A missing marker (or
// one that is not text) is written as "False" and answers false.
RegistryResult<bool> getStartedSiceLastInstall(Registry& registry);
RegistryResult<void> setStartedSinceLastInstall(Registry& registry);

// CompatibleMode and AutoEchoDetect of the bus driver, both "True".
RegistryResult<void> ensureCorrectDriverSettings(Registry& registry);

// Writes the value unless one of that name, type and data is there already.
RegistryResult<void> setRegValue(Registry& registry, const QString& key_path, const RegistryValue& value);

// Creates every part of the key path that no subkey name equals exactly.
RegistryResult<void> createRegPath(Registry& registry, const QString& key_path);

// A text value "True": what every flag of the app's key holds when set.
bool isTrueText(const std::optional<RegistryValue>& value);

}  // namespace smoke_manager
