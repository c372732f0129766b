// The fixture form of every class in a viewer bound to an in-page unit; the
// unit is on `window.dffUnit` for the tests to set values and read writes.
import { useEffect, useState } from "react";
import { ZelkUnitConnectionContext } from "../../src/connection/ZelkConnectionContext";
import { DffViewer } from "../../src/dff/DffViewer";
import { initI18n } from "../../src/i18n/i18n";
import { FakeUnit } from "../../tests/support/dff/fakeUnit";
import formText from "../../tests/support/dff/all-classes.json?raw";

const unit = new FakeUnit();
unit.set("ram", 20, 0x0134);
unit.set("eeprom", 21, 215);
unit.set("ram", 10, 0x0001);
unit.set("ram", 11, 0x0002);
unit.set("ram", 22, 0x0ab0);
unit.texts.set(256, "Stairwell 2");
(window as unknown as { dffUnit: FakeUnit }).dffUnit = unit;

export function DffViewerPage() {
  const [ready, setReady] = useState(false);
  useEffect(() => void initI18n().then(() => setReady(true)), []);
  if (!ready) return null;
  return (
    <ZelkUnitConnectionContext.Provider value={unit.asConnection()}>
      <DffViewer dffJson={JSON.parse(formText)} />
    </ZelkUnitConnectionContext.Provider>
  );
}
