#pragma once

// The JSON form of a DFF form tree, as the front end's DFF viewer reads it.

#include <nlohmann/json.hpp>

#include "dff_convert/reader.hpp"

namespace dff_convert {

// One JSON object per object of the tree: "Name" (only when not empty),
// "Type", one member per property and "Children", in ascending byte order of
// the member names (the order nlohmann::json keeps its members in). A property called "Name" or "Type" replaces the object's
// own; "Children" always holds the children.
nlohmann::json to_dff_json(const DffObject& object);

// A property value by itself (null for NaN and infinities, "\n" pairs of a
// String turned into line feeds, a Binary as one code point per byte).
nlohmann::json to_dff_json(const DffValue& value);

}  // namespace dff_convert
