import { describe, expect, it } from "vitest";
import type { DataPoint } from "./dataPoint";
import {
  dataPointMask,
  dataPointNames,
  dataPointsAt,
  decodeDataPointValue,
  displayNameKey,
  enumValueText,
  findDataPoint,
  formatDataPointValue,
  getDataPoint,
  isKnownDataPoint,
} from "./dataPointLookups";
import { moduleDefinitionSchema } from "./moduleDefinitionSchema";
import { moduleDefinitions } from "./moduleDefinitions";
import {
  damperProducts,
  deviceDisplayName,
  deviceProductText,
  firstProductWithPrefix,
  groupAddressable,
  ioProducts,
  productCatalogue,
  productIds,
  type ProductId,
} from "./products";
import type { Translate } from "./translate";
import { resources } from "../i18n/i18n";

const englishTexts: Record<string, string> = {
  "common.zelk.deviceDisplayName.unknownWitoutArticleId": "UNKNOWN",
  "common.zelk.deviceDisplayName.unknownWithDevice": "UNKNOWN ({{device}})",
  "data_point.watchdog_disabled": "off",
  "data_point.true": "on",
  "data_point.false": "off",
  "data_point.unit.seconds": "{{value}}s",
  "data_point.unit.volt": "{{value}}V",
  "data_point.unit.ampere": "{{value}}A",
  "data_point.unit.celsius": "{{value}}°C",
  "data_point.enum_values.baudrate.4800Bps": "4800",
};
const t: Translate = (key, values = {}) =>
  (englishTexts[key] ?? key).replace(/\{\{(\w+)\}\}/g, (placeholder, name: string) =>
    name in values ? String(values[name]) : placeholder,
  );

describe("product catalogue", () => {
  it("lists 18 products, dampers and I/O modules apart", () => {
    expect(productIds).toHaveLength(18);
    expect(productIds.filter((id) => damperProducts.has(id))).toEqual([
      "GZ6-1", "GZ6-2", "GZ6-3", "GZ5-0_004", "GZ5-0_108", "GZ5-0_109",
      "GZ5-1_004", "GZ5-1_015", "GZ5-1_021", "GZ5-1_022", "GZ5-1_108", "GZ5-1_109",
    ]);
    expect(productIds.filter((id) => ioProducts.has(id))).toEqual(["GV8", "W63", "W38", "P49"]);
  });

  it.each([
    ["GV8", "ZK:JUNDRA", "8GV8", true, true],
    ["W63", "ZK:ORMYX", "8W63", true, false],
    ["W38", "ZK:PLOMVIK LX", "8W38", true, false],
    ["P49", "ZK:HAVRIK", "ZELK-P49", true, true],
    ["GZ6-2", "ZK:GASQUEN+", "8GZ6-2", false, true],
    ["GZ5-1_015", "ZK:PELQA - 015", "8GZ5-1:015", true, true],
  ] as const)("%s is %s sold as %s", (id, displayName, productName, released, groups) => {
    expect(productCatalogue[id]).toMatchObject({ displayName, productName, released });
    expect(groupAddressable[id]).toBe(groups);
  });

  it("counts dampers and channels", () => {
    expect(productCatalogue["GZ5-0_004"].dampers).toBe(2);
    expect(productCatalogue["GZ5-1_109"].dampers).toBe(1);
    expect(productCatalogue.P49.io).toEqual({ selectable: 4, inputs: 0, outputs: 0, relays: 4 });
    expect(productCatalogue.W63.io).toEqual({ selectable: 0, inputs: 14, outputs: 7, relays: 0 });
    expect(productCatalogue["GZ5-0_004"].help).toBe(productCatalogue["GZ6-2"].help);
  });

  it.each([
    ["GZ5-1", "GZ5-1_004"],
    ["GZ5-0", "GZ5-0_004"],
    ["GZ6", "GZ6-1"],
    ["X", undefined],
  ])("the first product beginning %s is %s", (prefix, id) => {
    expect(firstProductWithPrefix(prefix)).toBe(id);
  });
});

describe("deviceDisplayName and deviceProductText", () => {
  it.each([
    ["GZ5", 1, 15, "ZK:PELQA - 015"],
    ["GZ5", 1, 4, "ZK:PELQA"],
    ["GZ5", 1, 0, "ZK:PELQA"],
    ["GZ5", 0, 108, "ZK:TAVRO - 108"],
    ["GZ5", 2, undefined, "ZK:PELQA/TAVRO"],
    ["GZ6", 1, undefined, "ZK:GASQUEN"],
    ["GZ6", 2, 0, "ZK:GASQUEN+"],
    ["GZ6", 3, 7, "ZK:GASQUEN Max - 007"],
    ["GZ6", 0, undefined, "ZK:GASQUEN/GASQUEN+/GASQUEN Max"],
    ["P49", 3, 15, "ZK:HAVRIK"],
    ["NQ8", undefined, undefined, "ZK:VORQAN"],
    ["Y64", 1, 15, "ZK:MELTOQ"],
    ["ABC", 2, 7, "UNKNOWN (ABC-2:007)"],
    ["ABC", 0, 4, "UNKNOWN (ABC)"],
    [undefined, 1, 1, "UNKNOWN"],
    ["", 1, 1, "UNKNOWN"],
  ])("%s variant %s option %s is %s", (code, variant, option, name) => {
    expect(deviceDisplayName(t, code, variant, option)).toBe(name);
  });

  it.each([
    ["GZ5", 1, 15, "GZ5-1:015"],
    ["GZ5", 0, 4, "GZ5"],
    ["W38", undefined, undefined, "W38"],
    ["GZ6", 2, 0, "GZ6-2"],
  ])("%s variant %s option %s is written %s", (code, variant, option, text) => {
    expect(deviceProductText(code, variant, option)).toBe(text);
  });
});

describe("built-in module definitions", () => {
  it.each([
    ["P49", 159], ["W38", 134], ["GZ5-1_015", 48], ["GZ5-0_004", 47], ["GZ5-0_108", 46],
    ["GZ5-0_109", 45], ["GZ5-1_021", 43], ["GZ5-1_004", 42], ["GZ5-1_108", 41], ["GZ5-1_022", 40],
    ["GZ5-1_109", 40], ["W63", 38], ["NQ8", 25], ["GV8", 23], ["GZ6-2", 14], ["GZ6-1", 13], ["GZ6-3", 13], ["NW7", 3],
  ] as const)("%s has %i data points", (product, size) => {
    expect(dataPointNames(product)).toHaveLength(size);
  });

  it("keeps one location per name in each table", () => {
    for (const product of productIds) {
      const names = dataPointNames(product);
      expect(new Set(names).size).toBe(names.length);
    }
  });

  it.each<[ProductId, string[]]>([
    ["NW7", ["reboot", "baudrate", "stationAddress"]],
    [
      "GV8",
      [
        "reboot", "baudrate", "groupAddress", "stationAddress",
        "digitalOutput4Shorted", "digitalOutput3Shorted", "digitalOutput2Shorted", "digitalOutput1Shorted",
        "digitalOutput4", "digitalOutput3", "digitalOutput2", "digitalOutput1",
        "digitalInput4", "digitalInput3", "digitalInput2", "digitalInput1",
        "digitalIo1Counter", "digitalIo2Counter", "digitalIo3Counter", "digitalIo4Counter",
        "plcName", "moduleId", "centralId",
      ],
    ],
    [
      "GZ6-2",
      [
        "datamodeDisabled", "baudrate", "groupAddress", "stationAddress", "groupAddressEnabled",
        "returnStatusOnCommandWrite", "variant", "watchdogTimeout", "digitalInputDebounce",
        "analogOutput1", "analogOutput2", "plcName", "moduleId", "centralId",
      ],
    ],
  ])("%s lists its names in table order", (product, names) => {
    expect(dataPointNames(product)).toEqual(names);
  });

  it("places the rows that a damper table adds to the base table", () => {
    const gz5_1_021 = dataPointNames("GZ5-1_021");
    expect(gz5_1_021.slice(-5)).toEqual([
      "currentPressure", "currentSmokeDetectorValue", "pressureSetpoint", "integrationTime", "pBand",
    ]);
    const gz5_1_022 = dataPointNames("GZ5-1_022");
    expect(gz5_1_022[gz5_1_022.indexOf("statusFlagButtonActivated") - 1]).toBe("statusFlagDamper1Closed");
    expect(dataPointNames("GZ5-0_108").slice(-3)).toEqual(["analogInput2", "analogInput1", "currentSmokeDetectorValue"]);
    expect(dataPointNames("GZ5-1_108").slice(-3)).toEqual(["analogInput2", "analogInput1", "currentSmokeDetectorValue"]);
    expect(dataPointNames("P49").slice(7, 10)).toEqual(["interfaceControl", "interface2Active", "interface1Active"]);
    expect(dataPointNames("P49").slice(-6)).toEqual(["systemString9", "systemString10", "dfuCommand", "serialNumber", "systemDate", "systemTime"]);
  });

  it("derives the one-damper and analog tables from the base table", () => {
    const base = dataPointNames("GZ5-0_004");
    expect(dataPointNames("GZ5-1_004")).toEqual(
      base.filter((name) => !/Damper2|DamperErrorSum/.test(name)),
    );
    expect(dataPointNames("GZ5-0_109")).toEqual([
      ...base.filter((name) => !/Temperature/.test(name)).slice(0, -1),
      "analogInput",
      "currentSmokeDetectorValue",
    ]);
    expect(moduleDefinitions["GZ6-3"]).toBe(moduleDefinitions["GZ6-1"]);
  });

  const loc = (dataPoint: DataPoint): string => {
    const p = dataPoint.param;
    switch (p.type) {
      case "fullParam": return `P${p.param}`;
      case "bit": return `P${p.param} b${p.bit}`;
      case "partialParam": return `P${p.param} b${p.bit}-${p.bit + p.bitLength - 1}`;
      case "multiParam": return `P${p.param}-${p.param + p.paramLength - 1}`;
    }
  };

  it.each<[ProductId, string, string, string, unknown, boolean, Partial<Record<string, unknown>>]>([
    ["GZ5-0_004", "reboot", "P0", "specialFunction", undefined, true, { value: 65535 }],
    ["GZ5-0_004", "datamodeDisabled", "P0 b13", "bool", true, true, {
      description: 'Setting this bit to 0 enables "data mode" which may cause disturbances on the bus to affect the outputs',
    }],
    ["GZ6-1", "datamodeDisabled", "P0 b13", "bool", true, true, {
      description: 'Settings this bit to 0 enables "data mode" which may cause disturbances on the bus to affect the outputs',
    }],
    ["NQ8", "baudrate", "P0 b8-11", "enum", 7, true, { values: { "300Bps": 3, "600Bps": 4, "1200Bps": 5, "2400Bps": 6, "4800Bps": 7, "9600Bps": 8, "19200Bps": 9 } }],
    ["P49", "groupAddress", "P0 b0-5", "unsigned", 0, true, { maxValue: 63 }],
    ["GV8", "groupAddress", "P0 b0-7", "unsigned", 0, true, { maxValue: 63 }],
    ["P49", "stationAddress", "P1 b8-13", "unsigned", 59, true, { minValue: 1, maxValue: 63 }],
    ["GZ5-1_004", "stationAddress", "P1 b8-15", "unsigned", 62, true, {}],
    ["NQ8", "stationAddress", "P1 b8-15", "unsigned", 60, true, { minValue: 1 }],
    ["NW7", "stationAddress", "P1 b8-15", "unsigned", 63, true, { minValue: 63, maxValue: 63 }],
    ["P49", "groupAddressEnabled", "P2 b11", "bool", true, false, {}],
    ["GZ5-0_004", "groupAddressEnabled", "P2 b11", "bool", true, true, {}],
    ["GZ5-0_004", "variant", "P2 b0-1", "enum", 2, true, { values: { pelqa: 1, tavro: 2 } }],
    ["GZ5-1_015", "variant", "P2 b0-1", "enum", 1, true, {}],
    ["GZ6-2", "variant", "P2 b0-1", "enum", 2, true, {}],
    ["P49", "watchdogTimeout", "P3 b8-15", "unsigned", 0, true, { unit: "seconds", scale: 0.25 }],
    ["GZ5-0_004", "watchdogTimeout", "P3 b8-15", "unsigned", 0, true, { unit: "seconds", scale: undefined }],
    ["P49", "digitalInputDebounce", "P3 b0-7", "unsigned", 0, true, { scale: 0.01, offset: 0.01 }],
    ["GZ5-1_022", "digitalInputDebounce", "P3 b0-7", "unsigned", 0, true, { scale: 0.004 }],
    ["GZ5-0_004", "identificationBlink", "P8", "specialFunction", undefined, true, { value: 256 }],
    ["GZ5-0_004", "analogOutputDamper2", "P7", "unsigned", 4096, true, {
      unit: "volt", scale: 0.0024414062, maxValue: 4096, override: "analogOutput2",
      description: "Analog output 0-10V used for damper 2. 0x0000 = 0V, 0x1000 = 10V",
    }],
    ["GZ6-1", "analogOutput1", "P6", "unsigned", 0, true, { override: undefined, scale: 0.0024414062 }],
    ["GZ5-0_004", "smokeDetectorServiceLevel", "P13", "unsigned", 1600, true, { unit: "ampere", scale: 0.00001 }],
    ["GZ5-0_004", "overTemperatureLevel", "P15", "unsigned", 0, true, { unit: "celsius", scale: 0.1 }],
    ["GZ5-0_004", "statusFlagSmokeDetectorPreviousCableBreak", "P32 b2", "bool", false, true, {}],
    ["GZ5-0_004", "statusFlagFire", "P32 b1", "bool", false, false, {}],
    ["GZ5-1_015", "statusFlagTimerActive", "P32 b2", "bool", false, true, {}],
    ["GZ5-1_022", "statusFlagButtonActivated", "P32 b7", "bool", false, false, {}],
    ["GZ5-0_004", "functionTestInterval", "P35", "unsigned", 48, true, { scale: 3600 }],
    ["GZ5-0_004", "functionTestTimeRemaining", "P41", "unsigned", 0, false, { scale: 3600 }],
    ["GZ5-0_004", "maxDamperOpeningTime", "P42", "unsigned", 2880, true, { scale: 0.0625 }],
    ["GZ5-1_015", "commandSetRelay", "P44 b5", "bool", false, true, {}],
    ["GZ5-1_015", "commandRunFunctionTest", "P44 b4", "bool", false, true, { description: "Can be set in EEPROM to make the module function test on boot" }],
    ["GZ5-0_108", "analogInput2", "P54", "unsigned", 0, false, { unit: "volt", maxValue: 4096 }],
    ["GZ5-1_109", "analogInput", "P56", "unsigned", 0, false, {}],
    ["GZ5-0_004", "currentTemperature", "P56", "signed", 0, false, { unit: "celsius", scale: 0.1 }],
    ["GZ5-0_004", "plcName", "P256-271", "ansiString", "", true, {}],
    ["GV8", "centralId", "P288-303", "ansiString", "", true, {}],
    ["W38", "digitalIo64", "P8 b15", "bool", false, true, {}],
    ["W38", "digitalIo1", "P11 b0", "bool", false, true, {}],
    ["W38", "digitalIo17", "P10 b0", "bool", false, true, {}],
    ["W38", "digitalOutput33Shorted", "P25 b0", "bool", false, false, {}],
    ["W63", "digitalOutput7", "P8 b6", "bool", false, true, {}],
    ["W63", "digitalInput14", "P9 b13", "bool", false, false, {}],
    ["W63", "digitalOutput1Shorted", "P8 b8", "bool", false, false, {}],
    ["P49", "digitalOutput1Shorted", "P8 b12", "bool", false, false, {}],
    ["P49", "digitalOutputRelay2", "P8 b5", "bool", false, true, {}],
    ["GV8", "digitalIo1Counter", "P24-25", "unsigned", 0, true, {}],
    ["P49", "digitalIo4Counter", "P42-43", "unsigned", 0, true, {}],
    ["W63", "digitalInput8Counter", "P24", "unsigned", 0, true, {}],
    ["W63", "digitalInput14Counter", "P30-31", "unsigned", 0, true, {}],
    ["P49", "logNextEntry", "P4100", "unsigned", 0, false, {}],
    ["P49", "logResetDate", "P4103", "date", 0, false, {}],
    ["P49", "logEnabled", "P4106 b0", "bool", true, true, {}],
    ["P49", "supplyVoltage", "P15", "unsigned", 0, false, { unit: "volt", scale: 0.01 }],
    ["P49", "analog5ConfigLowThreshold", "P12314", "unsigned", 2148, true, {}],
    ["P49", "systemString1", "P12544-12559", "ansiString", "", true, {}],
    ["P49", "serialNumber", "P16368-16381", "ansiString", "", false, {}],
    ["P49", "systemTime", "P16383", "time", 0, true, {}],
    ["P49", "interface2Active", "P4 b1", "bool", false, true, {}],
    ["P49", "watchdogClearsRelay1", "P6 b4", "bool", false, true, {}],
    ["P49", "plcTimerResolution", "P18 b8-15", "unsigned", 1, true, { unit: "seconds", scale: 0.0009765625 }],
    ["P49", "plcBreakProgramCounter", "P24 b0-13", "unsigned", 0, true, {}],
    ["P49", "interfaceBreakDelay", "P27 b0-7", "unsigned", 0, true, { unit: "seconds", scale: 0.001 }],
    ["NQ8", "ledError", "P56 b6", "bool", false, false, {}],
    ["NQ8", "exitServiceMode", "P125 b0", "bool", false, true, {}],
    ["NQ8", "resetAllSmokeDetectorsFinished", "P197 b1", "bool", false, false, {}],
    ["NQ8", "functionTestAmount", "P84", "unsigned", 0, false, {}],
    ["GZ5-1_021", "integrationTime", "P61", "unsigned", 0, true, { unit: "seconds", scale: 60 }],
    ["GZ5-1_021", "pBand", "P70", "unsigned", 0, true, { unit: "pascal", minValue: 20, maxValue: 400 }],
    ["GZ5-1_015", "analogInputType", "P4 b7-13", "enum", 2, true, { values: { "0To10Volt": 2, "2To10Volt": 8 } }],
    ["GZ5-1_015", "timerSwitchesDamper1PositionTo", "P28", "unsigned", 0, true, { unit: "percent", scale: 0.02441, maxValue: 4096 }],
    ["GZ5-1_015", "timerTimeRemaining", "P31", "unsigned", 0, true, { scale: 60 }],
    ["GZ5-1_015", "regulateDamper1Locally", "P45 b1", "bool", false, true, {}],
  ])("%s %s lies at %s as %s", (product, name, location, type, defaultValue, writable, other) => {
    const dataPoint = getDataPoint(product, name);
    expect(loc(dataPoint)).toBe(location);
    expect(dataPoint.type).toBe(type);
    expect("defaultValue" in dataPoint ? dataPoint.defaultValue : undefined).toEqual(defaultValue);
    expect(dataPoint.zelkWritable).toBe(writable);
    for (const [field, value] of Object.entries(other)) {
      if (value === undefined) expect(dataPoint).not.toHaveProperty(field);
      else expect(dataPoint).toHaveProperty(field, value);
    }
  });
});

describe("data-point lookups", () => {
  it("finds data points by product and name", () => {
    expect(findDataPoint("GV8", "currentTemperature")).toBeUndefined();
    expect(findDataPoint("GV8", "toString")).toBeUndefined();
    expect(() => getDataPoint("GV8", "currentTemperature")).toThrow('Data point "currentTemperature" does not exist for "GV8"');
    expect(isKnownDataPoint("pBand")).toBe(true);
    expect(isKnownDataPoint("digitalIo65")).toBe(false);
  });

  it.each<[number, ProductId, number | undefined, string[]]>([
    [32, "GZ5-1_004", 0x0002, ["statusFlagFire"]],
    [
      32,
      "GZ5-1_004",
      undefined,
      [
        "statusFlagSmokeDetectorCableBreak", "statusFlagSmokeDetectorService", "statusFlagSmokeDetected",
        "statusFlagSmokeDetectorStandBy", "statusFlagDamper1Open", "statusFlagDamper1Closed",
        "statusFlagOverTemperature", "statusFlagFunctionTest", "statusFlagDamper1Error",
        "statusFlagSmokeDetectorPreviousCableBreak", "statusFlagFire", "statusFlagStandBy",
      ],
    ],
    [32, "GZ5-1_004", 0x0006, []],
    [0, "GZ5-1_004", 0x0f00, ["baudrate"]],
    [0, "GZ5-1_004", undefined, ["reboot", "datamodeDisabled", "baudrate", "groupAddress"]],
    [25, "GV8", undefined, ["digitalIo1Counter"]],
    [260, "P49", 0xffff, ["plcName"]],
    [33, "GZ5-1_004", undefined, []],
  ])("parameter %i of %s with mask %s holds %j", (parameter, product, mask, names) => {
    expect(dataPointsAt(parameter, product, mask)).toEqual(names);
  });

  it.each<[number, ProductId, string, number]>([
    [0, "P49", "reboot", 0xffff],
    [257, "P49", "plcName", 0xffff],
    [272, "P49", "plcName", 0],
    [0, "P49", "baudrate", 0x0f00],
    [0, "P49", "groupAddress", 0x003f],
    [9, "P49", "digitalInputKeyOK", 0x2000],
    [8, "P49", "digitalInputKeyOK", 0],
  ])("the mask at %i of %s %s is %i", (parameter, product, name, mask) => {
    expect(dataPointMask(parameter, getDataPoint(product, name))).toBe(mask);
  });

  it.each<[number, number, ProductId, string, number | boolean | undefined]>([
    [0, 0x0705, "GV8", "baudrate", 7],
    [0, 0x07c5, "P49", "groupAddress", 5],
    [0, 0x07c5, "GV8", "groupAddress", 0xc5],
    [56, 0xff9c, "GZ5-0_004", "currentTemperature", -10],
    [56, 0x0064, "GZ5-0_004", "currentTemperature", 10],
    [3, 0x0800, "P49", "watchdogTimeout", 2],
    [3, 0x0009, "P49", "digitalInputDebounce", 0.1],
    [32, 0x0002, "GZ5-0_004", "statusFlagFire", true],
    [32, 0xfffd, "GZ5-0_004", "statusFlagFire", false],
    [256, 0x4142, "GZ5-0_004", "plcName", undefined],
    [24, 7, "GV8", "digitalIo1Counter", undefined],
    [57, 100, "GZ5-0_004", "currentTemperature", undefined],
  ])("parameter %i holding %i gives %s %s = %s", (parameter, word, product, name, value) => {
    const decoded = decodeDataPointValue(parameter, word, getDataPoint(product, name));
    if (typeof value === "number") expect(decoded).toBeCloseTo(value, 10);
    else expect(decoded).toBe(value);
  });

  it("names enumerated values through the texts", () => {
    expect(enumValueText(t, 0x0705, "baudrate", "GV8")).toBe("4800");
    expect(enumValueText(t, 0x0201, "variant", "GZ5-0_004")).toBe("data_point.enum_values.variant.pelqa");
    expect(enumValueText(t, 0x0f00, "baudrate", "GV8")).toBeUndefined();
    expect(enumValueText(t, 0x0700, "baudrate", "NOPE" as ProductId)).toBeUndefined();
    expect(enumValueText(t, 0x0700, "groupAddress", "GV8")).toBeUndefined();
  });

  it.each<[string, ProductId, number | boolean | string, string]>([
    ["watchdogTimeout", "P49", 0, "off"],
    ["watchdogTimeout", "P49", 2.5, "2.5s"],
    ["stationAddress", "P49", 5, "05"],
    ["groupAddress", "P49", 61, "61"],
    ["maxDamperClosingTime", "GZ5-0_004", 1.25, "1.25s"],
    ["statusFlagFire", "GZ5-0_004", true, "on"],
    ["statusFlagFire", "GZ5-0_004", false, "off"],
    ["plcProgramCounter", "P49", 12, "12"],
    ["plcName", "P49", "Hall", "Hall"],
  ])("%s of %s shows %s as %s", (name, product, value, text) => {
    expect(formatDataPointValue(t, name, getDataPoint(product, name), value)).toBe(text);
  });

  // Decoded as the log viewer decodes a word, then shown.
  it.each<[number, number, ProductId, string, string]>([
    [14, 3000, "GZ5-1_004", "smokeDetectorFireLevel", "0.03A"],
    [3, 13, "GZ5-1_004", "digitalInputDebounce", "0.052s"],
    [15, 7, "GZ5-0_004", "overTemperatureLevel", "0.7°C"],
    [56, 0xff9c, "GZ5-0_004", "currentTemperature", "-10°C"],
    [56, 0xfffb, "GZ5-0_004", "currentTemperature", "-0.5°C"],
    [6, 4096, "GZ5-1_004", "analogOutputDamper1", "9.9999997952V"],
    [3, 9, "P49", "digitalInputDebounce", "0.1s"],
    [15, 1234, "P49", "supplyVoltage", "12.34V"],
    [35, 48, "GZ5-1_004", "functionTestInterval", "172800s"],
    [18, 0x0300, "P49", "plcTimerResolution", "0.0029296875s"],
  ])("parameter %i holding %i shows %s %s as %s", (parameter, word, product, name, text) => {
    const dataPoint = getDataPoint(product, name);
    const value = decodeDataPointValue(parameter, word, dataPoint)!;
    expect(formatDataPointValue(t, name, dataPoint, value)).toBe(text);
  });

  it.each<[ProductId, string, number, string]>([
    ["GZ5-1_004", "smokeDetectorFireLevel", 3000 * 0.00001, "0.03A"],
    ["P49", "plcProgramCounter", 12, "12"],
  ])("%s of %s shows %s without float noise as %s", (product, name, value, text) => {
    expect(formatDataPointValue(t, name, getDataPoint(product, name), value)).toBe(text);
  });

  it.each([
    ["analog3ConfigPP", "analog#ConfigPP", [3]],
    ["digitalInput12Counter", "digitalInput#Counter", [12]],
    ["timerSwitchesDamper1PositionFrom", "timerSwitchesDamper#PositionFrom", [1]],
    ["reboot", "reboot", []],
  ])("%s is shown as %s", (name, pattern, numbers) => {
    expect(displayNameKey(name)).toEqual({ pattern, numbers });
  });
});

describe("module-definition schema", () => {
  it("accepts every built-in table written out as a definition file", () => {
    for (const product of productIds) {
      const file = JSON.parse(
        JSON.stringify({ ramSize: 256, eepromSize: 16384, schemaVersion: "zelkV1", dataPoints: moduleDefinitions[product] }),
      );
      expect(moduleDefinitionSchema.safeParse(file).success, product).toBe(true);
    }
  });

  it.each([
    ["another schema version", { schemaVersion: "zelkV2" }],
    ["a bit beyond 15", { dataPoints: { x: { type: "bool", param: { type: "bit", param: 1, bit: 16 }, defaultValue: false, zelkWritable: true } } }],
    ["a bool over a whole parameter", { dataPoints: { x: { type: "bool", param: { type: "fullParam", param: 1 }, defaultValue: false, zelkWritable: true } } }],
    ["an unknown unit", { dataPoints: { x: { type: "unsigned", param: { type: "fullParam", param: 1 }, defaultValue: 0, unit: "bar", zelkWritable: true } } }],
    ["a missing writability", { dataPoints: { x: { type: "specialFunction", param: { type: "fullParam", param: 0 }, value: 1 } } }],
    ["a negative size", { ramSize: -1 }],
  ])("refuses %s", (_name, change) => {
    const file = { ramSize: 0, eepromSize: 0, schemaVersion: "zelkV1", dataPoints: {}, ...change };
    expect(moduleDefinitionSchema.safeParse(file).success).toBe(false);
  });
});

describe("data-point display names", () => {
  it("has a display name in both text tables for every data point of every table", () => {
    const missing: string[] = [];
    for (const [language, { text }] of Object.entries(resources)) {
      const displayNames = (text as { data_point: { display_name: Record<string, string> } }).data_point.display_name;
      for (const product of productIds) {
        for (const name of dataPointNames(product)) {
          const { pattern } = displayNameKey(name);
          if (typeof displayNames[pattern] !== "string") missing.push(`${language}: ${pattern} (${product})`);
        }
      }
    }
    expect([...new Set(missing)]).toEqual([]);
  });
});
