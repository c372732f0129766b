/*
 * Builds the contents of text cells that hold no error; product() relies on normal() for the
 * emphasis and on a fixed list of device types for the I/O mark.
 */
#include "widgets/module_table/cell_content.hpp"

#include <algorithm>
#include <array>

namespace smoke_manager {

namespace {

using zelk_client::KnownDeviceType;

constexpr std::array io_module_types{KnownDeviceType::w26, KnownDeviceType::w38, KnownDeviceType::w63,
                                     KnownDeviceType::w86, KnownDeviceType::w91, KnownDeviceType::gv8,
                                     KnownDeviceType::p49};

// Wraps each listed type as a ZelkDeviceType before comparing, so a type that equals none of them
// gets no suffix.
bool isIoModuleType(const ZelkDeviceType& type) {
  return std::ranges::any_of(io_module_types, [&](KnownDeviceType known) { return type == ZelkDeviceType(known); });
}

}  // namespace

ValidCellContent ValidCellContent::normal(std::optional<QString> text, std::optional<QString> tooltip) {
  return {.text = std::move(text), .emphasis = CellContentEmphasis::normal, .tooltip = std::move(tooltip)};
}

ValidCellContent ValidCellContent::product(const std::optional<ZelkDeviceType>& type,
                                           std::optional<std::int64_t> variant, std::optional<std::int64_t> option) {
  // Without a type, variant and option are ignored and the tooltip stays unset.
  if (!type) return normal(QStringLiteral("UNKNOWN"));
  QString text = type->getDisplayName(variant, option);
  if (isIoModuleType(*type)) text += QStringLiteral(" (I/O)");
  return normal(text, type->getFullArticle(variant, option));
}

}  // namespace smoke_manager
