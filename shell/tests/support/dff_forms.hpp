#pragma once

// Small DFF forms the shell's window tests open.

#include <cstdint>
#include <vector>

#include "support/dff_writer.hpp"

namespace zelk_studio_test {

inline constexpr std::uint16_t bound_parameter = 20;

// A form whose one field shows bits 4 to 7 of RAM parameter 20.
inline std::vector<std::uint8_t> form_with_a_field() {
  dff_convert::testing::DffWriter w;
  w.header();
  w.begin_object("TZELKForm", "DeviceForm");
  w.property("ClientHeight").int16(120).property("ClientWidth").int16(240);
  w.property("Font.Color").ident("clWindowText").property("Font.Height").int8(-11);
  w.property("Font.Name").string("MS Sans Serif").property("Font.Style").set({});
  w.end();
  w.begin_object("TVSEdit", "MaskEdit");
  w.property("Left").int8(10).property("Top").int8(10).property("Width").int8(60).property("Height").int8(21);
  w.property("NumericType").ident("ntUnsigned").property("ParamMaskStr").string("00F0");
  w.property("ParameterNr").int8(bound_parameter).property("MemoryType").ident("mtRam");
  w.property("Scale").int8(1);
  w.end().end();  // properties, children of the field
  w.end();        // children of the form
  return w.data();
}

}  // namespace zelk_studio_test
