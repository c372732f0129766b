// What the cells of the module table show: the content of a text cell, the
// value of a status-bit cell, and the place of a row among the rows.
#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "zelk/types.hpp"

namespace smoke_manager {

enum class CellContentEmphasis { normal, deemphasized, warning };

// The content of a text cell that holds no error. No text: the value has not
// been read yet ("(not read yet)" in italics).
struct ValidCellContent {
  std::optional<QString> text{};
  CellContentEmphasis emphasis = CellContentEmphasis::normal;
  std::optional<QString> tooltip{};

  static ValidCellContent normal(std::optional<QString> text, std::optional<QString> tooltip = {});
  // The product's display name (" (I/O)" after an I/O module's), with its
  // full article as tooltip; "UNKNOWN" without a device type.
  static ValidCellContent product(const std::optional<ZelkDeviceType>& type, std::optional<std::int64_t> variant,
                                  std::optional<std::int64_t> option);

  friend bool operator==(const ValidCellContent&, const ValidCellContent&) = default;
};

// A text cell shows its content or a bus error.
using CellValue = std::variant<ZelkCommunicationError, ValidCellContent>;

// A status bit: an error, or set / clear / not read yet (none).
using StatusBitCellValue = std::variant<ZelkCommunicationError, std::optional<bool>>;

// Where a row stands among the rows; status-bit bands shape their ends by
// it, and the last row hands the focus backwards.
enum class PositionInTable { first, between, last, single };

inline constexpr const char* notReadYetText = "(not read yet)";
// "n / a" with thin spaces around the slash.
inline const QString notApplicableText = QStringLiteral("n\u2009/\u2009a");

}  // namespace smoke_manager
