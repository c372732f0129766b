// The folder of DFF files on this machine: choosing the file for a module
// and adding new files.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <variant>

#include "os/dff_types.hpp"

namespace smoke_manager {

// ProgramData + "Kelvarn/ZELK Rivod Aderare/dffs"; none when ProgramData is
// not set. The folder is never created.
std::optional<QString> _getDffDir();

// noDffDir or notSupported, or why the folder could not be listed.
using GetDffError = std::variant<DffError, QString>;

// The path of the best file for the wanted parts: noDffDir without a folder,
// notSupported when no file fits.
std::expected<QString, GetDffError> getDffFile(const DffParts& wanted);

// noDffDir, or the reason the file was not written.
using AddDffError = std::variant<DffError, QString>;

// Writes (or replaces) the file named by the parts in the DFF folder: the
// article, "-" and the variant, "_" and the option in at least three digits,
// ".dff"; never the version.
std::expected<void, AddDffError> addDffFile(const DffParts& parts, const QByteArray& bytes);

}  // namespace smoke_manager
