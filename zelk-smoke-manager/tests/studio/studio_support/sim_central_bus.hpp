// What the tests against the real zelk-studio share: the simulated central
// unit's bus served by the test's bus model, and a device form to open.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "support/bus_model.hpp"
#include "support/dff_writer.hpp"
#include "support/sim_central.hpp"

namespace smoke_manager::testing {

// The simulated central unit passes every bus frame to the model, whose
// failures become the central unit's status bits.
inline zelk::sim::SimCentral::BusHandler busHandlerOf(zelk_client::testing::BusModel& model) {
  return [&model](const zelk::sim::Bytes& frame, bool noReply) -> std::optional<zelk::sim::BusAnswer> {
    const auto outcome = model.answer(frame, !noReply);
    if (!outcome.problem) return zelk::sim::BusAnswer{0x40, outcome.reply};
    if (*outcome.problem == QStringLiteral("/errors/double-addressing")) return zelk::sim::BusAnswer{0x44, {}};
    if (*outcome.problem == QStringLiteral("/errors/bus-short")) return zelk::sim::BusAnswer{0x42, {}};
    return zelk::sim::BusAnswer{0x41, {}};
  };
}

// A device form with one field bound to RAM parameter 20.
inline QByteArray deviceForm() {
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
  w.property("ParameterNr").int8(20).property("MemoryType").ident("mtRam");
  w.property("Scale").int8(1);
  w.end().end();
  w.end();
  const auto& bytes = w.data();
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace smoke_manager::testing
