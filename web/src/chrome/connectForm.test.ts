// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  defaultPrevConnectionForm,
  formConnection,
  shownUnitFields,
  formState,
  prevConnectionFormKey,
  readPrevConnectionForm,
  storeConnection,
  type ConnectFormState,
} from "./connectForm";
import { devicePicture } from "./devicePicture";

beforeEach(() => localStorage.clear());

describe("remembered connect form", () => {
  it.each([
    ["nothing", null],
    ["not JSON", "{"],
    ["another form", JSON.stringify({ connectionType: "usb" })],
    ["group 64", JSON.stringify({ ...defaultPrevConnectionForm, zelkAddr: { group: 64 } })],
  ])("counts %s as absent", (_, stored) => {
    if (stored !== null) localStorage.setItem(prevConnectionFormKey, stored);
    expect(readPrevConnectionForm()).toBeUndefined();
    expect(formState(undefined)).toEqual({ connectionType: "net", socketAddr: "", baudrate: 4800, zelkAddr: {} });
  });

  it.each([
    ["a rate outside the list", { baudrate: 1234 }, { baudrate: 4800 }],
    ["a missing rate", { baudrate: undefined }, { baudrate: 4800 }],
    ["an address that is none", { socketAddr: "192.168.0.256" }, { socketAddr: "" }],
  ])("drops only %s from the remembered form", (_, change, dropped) => {
    const kept = { connectionType: "serial", socketAddr: "10.0.0.1", serialPort: "COM3", baudrate: 9600, unitType: "module", zelkAddr: { group: 61, station: 5 } };
    localStorage.setItem(prevConnectionFormKey, JSON.stringify({ ...kept, ...change }));
    expect(readPrevConnectionForm()).toEqual({ ...kept, ...dropped });
  });

  it("never remembers an address that is none", () => {
    storeConnection({ type: "bus", connection: { type: "net", socketAddr: "10.0.0.1" } });
    storeConnection({ type: "unit", connection: { type: "net", socketAddr: "192.168.0.5:65536", zelkUnit: { group: 0, station: 1 } } });
    expect(readPrevConnectionForm()).toMatchObject({ socketAddr: "10.0.0.1", zelkAddr: { group: 0, station: 1 } });
  });

  it("keeps the stored IP address through a serial connection", () => {
    storeConnection({ type: "unit", connection: { type: "net", socketAddr: "192.168.0.5", zelkUnit: { group: 61, station: 5 } } });
    storeConnection({ type: "bus", connection: { type: "serial", serialPort: "/dev/ttyUSB0" } });
    expect(readPrevConnectionForm()).toEqual({
      connectionType: "serial",
      socketAddr: "192.168.0.5",
      serialPort: "/dev/ttyUSB0",
      baudrate: 4800,
      unitType: "module",
      zelkAddr: {},
    });
  });

  it("shows the last module on a network bus in the next dialog", () => {
    storeConnection({ type: "unit", connection: { type: "net", socketAddr: "10.0.0.1:1025", zelkUnit: { group: 61, station: 5 } } });
    expect(formState(undefined)).toEqual({
      connectionType: "net",
      socketAddr: "10.0.0.1:1025",
      baudrate: 4800,
      unitType: "module",
      zelkAddr: { group: 61, station: 5 },
    });
    storeConnection({ type: "unit", connection: { type: "net", socketAddr: "10.0.0.1", zelkUnit: "central" } });
    expect(readPrevConnectionForm()).toMatchObject({ unitType: "central", zelkAddr: {} });
  });

  it("shows an existing connection as it is", () => {
    expect(formState({ type: "unit", connection: { type: "serial", serialPort: "COM3", zelkUnit: { group: 0, station: 7 } } })).toEqual({
      connectionType: "serial",
      socketAddr: "",
      serialPort: "COM3",
      baudrate: 4800,
      unitType: "module",
      zelkAddr: { group: 0, station: 7 },
    });
    expect(formState({ type: "bus", connection: { type: "net", socketAddr: "10.0.0.1" } })).toEqual({
      connectionType: "net",
      socketAddr: "10.0.0.1",
      baudrate: 4800,
      zelkAddr: {},
    });
  });
});

describe("the connection a form describes", () => {
  const net = (socketAddr: string): ConnectFormState => ({ connectionType: "net", socketAddr, baudrate: 4800, zelkAddr: {} });
  it.each([
    ["192.168.0.5:1024", true],
    ["10.0.0.1", true],
    // Blanks are an address only once the field has trimmed them on leaving.
    [" 10.0.0.1 ", false],
    ["192.168.0.256", false],
    ["192.168.0.5:0", false],
    ["192.168.0.5:65536", false],
    ["", false],
  ])("IP address %j", (text, valid) => {
    expect(formConnection(net(text), "bus", []) !== undefined).toBe(valid);
  });

  it("needs a unit at unit level", () => {
    const form = net("10.0.0.1");
    expect(formConnection(form, "unit", [])).toBeUndefined();
    // An address picked on a serial bus stays in the form but is hidden while the unit type is blank.
    const hidden = { ...form, zelkAddr: { group: 0, station: 5 } };
    expect(shownUnitFields(hidden, "unit")).toEqual({ unitType: true, address: false });
    expect(formConnection(hidden, "unit", [])).toBeUndefined();
    expect(formConnection({ ...hidden, unitType: "central" }, "unit", [])).toEqual({ type: "net", socketAddr: "10.0.0.1", zelkUnit: "central" });
    expect(formConnection({ ...form, unitType: "central" }, "unit", [])).toEqual({ type: "net", socketAddr: "10.0.0.1", zelkUnit: "central" });
    expect(formConnection({ ...form, unitType: "module", zelkAddr: { group: 61 } }, "unit", [])).toBeUndefined();
    expect(formConnection({ ...form, unitType: "module", zelkAddr: { group: 61, station: 5 } }, "unit", [])).toEqual({
      type: "net",
      socketAddr: "10.0.0.1",
      zelkUnit: { group: 61, station: 5 },
    });
  });

  it("takes a serial port only from the current list, a rate only from the offered ones, and never the central unit", () => {
    const form: ConnectFormState = { connectionType: "serial", socketAddr: "", serialPort: "COM3", baudrate: 9600, unitType: "central", zelkAddr: {} };
    expect(formConnection(form, "bus", [])).toBeUndefined();
    expect(formConnection(form, "bus", ["COM3"])).toEqual({ type: "serial", serialPort: "COM3", baudrate: 9600 });
    // A rate the select does not offer shows none.
    expect(formConnection({ ...form, baudrate: 115200 }, "bus", ["COM3"])).toBeUndefined();
    expect(formConnection(form, "unit", ["COM3"])).toBeUndefined();
    expect(formConnection({ ...form, zelkAddr: { group: 0, station: 1 } }, "unit", ["COM3"])).toEqual({
      type: "serial",
      serialPort: "COM3",
      baudrate: 9600,
      zelkUnit: { group: 0, station: 1 },
    });
  });
});

describe("device pictures", () => {
  it.each([
    ["NQ8", true, "NQ8"],
    ["NQ8", false, "NQ8"],
    ["GZ5", false, "GZ5"],
    ["W38", false, "W38"],
    ["P49", false, "unknownModule"],
    ["XYZ", true, "unknownCentral"],
    [undefined, false, "unknownModule"],
    [undefined, true, "unknownCentral"],
  ] as const)("%s (central: %s)", (code, central, picture) => {
    expect(devicePicture(code, central)).toBe(picture);
  });
});
