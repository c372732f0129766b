// What travels with device-form windows between the controller, the loop
// worker and the studio link: the parts of a DFF file name, the ways a
// window can fail to open, and why the add-DFF overlay shows.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "zelk/enum_text.hpp"
#include "zelk/types.hpp"

namespace smoke_manager {

struct DffParts {
  // An upper-case letter, then two upper-case letters or digits.
  QString article;
  std::optional<std::int64_t> variant;
  std::optional<std::int64_t> option;
  std::optional<Version> version;

  // The parts of a file name ("Q9Z-2_015_V1_4_2.dff"), or none when the name
  // does not follow the grammar.
  static std::optional<DffParts> fromFileName(const QString& name);

  friend bool operator==(const DffParts&, const DffParts&) = default;
};

enum class DffError { failedToOpen, noDffDir, notSupported, parseFailure, tooManyDffsOpen };
ZELK_SM_ENUM_TEXT(DffError, "failedToOpen", "noDffDir", "notSupported", "parseFailure", "tooManyDffsOpen");

enum class OpenReason { manual, closed, error };
ZELK_SM_ENUM_TEXT(OpenReason, "manual", "closed", "error");

}  // namespace smoke_manager
