import type { DataPoint, DataPointTable, EnumDataPoint } from "./dataPoint";
import {
  ansiString,
  bank,
  bitAt,
  bits,
  changeRow,
  flag,
  full,
  insertAfter,
  insertBefore,
  params,
  signed,
  specialFunction,
  table,
  unsigned,
  withoutRows,
  type Row,
} from "./dataPointBuilders";
import type { ProductId } from "./products";

const analogScale = 0.0024414062;
const smokeDetectorScale = 0.00001;

const reboot: Row = ["reboot", specialFunction(0, 65535)];
const identificationBlink: Row = ["identificationBlink", specialFunction(8, 256)];

const baudrate: Row = [
  "baudrate",
  {
    type: "enum",
    param: bits(0, 8, 11),
    defaultValue: 7,
    values: { "300Bps": 3, "600Bps": 4, "1200Bps": 5, "2400Bps": 6, "4800Bps": 7, "9600Bps": 8, "19200Bps": 9 },
    zelkWritable: true,
  },
];

const groupAddress = (highBit: number): Row => [
  "groupAddress",
  unsigned(bits(0, 0, highBit), 0, true, null, { maxValue: 63 }),
];

const stationAddress = (highBit: number, defaultValue: number, minValue = 1): Row => [
  "stationAddress",
  unsigned(bits(1, 8, highBit), defaultValue, true, null, { minValue, maxValue: 63 }),
];

const variant = (defaultValue: number): Row => [
  "variant",
  { type: "enum", param: bits(2, 0, 1), defaultValue, values: { pelqa: 1, tavro: 2 }, zelkWritable: true } satisfies EnumDataPoint,
];

const moduleTexts: Row[] = [
  ["plcName", ansiString(256, 271)],
  ["moduleId", ansiString(272, 287)],
  ["centralId", ansiString(288, 303)],
];

// ---- central units

const nw7: Row[] = [reboot, baudrate, stationAddress(15, 63, 63)];

const nq8: Row[] = [
  reboot,
  baudrate,
  stationAddress(15, 60),
  ["ledError", flag(56, 6, false)],
  ["ledAlarm", flag(56, 5, false)],
  ["ledOk", flag(56, 4, false)],
  ["digitalOutputCustom", flag(56, 3, false)],
  ["digitalOutputSmokeDetectorServiceAlarm", flag(56, 2, false)],
  ["digitalOutputFireAlarm", flag(56, 1, false)],
  ["digitalOutputSumAlarm", flag(56, 0, false)],
  ["digitalInputFunctionTest", flag(57, 3, false)],
  ["digitalInputCloseDampers", flag(57, 2, false)],
  ["digitalInputResetExternalFire", flag(57, 1, false)],
  ["digitalInputExternalFire", flag(57, 0, false)],
  ["fireAlarmAmount", unsigned(full(80), 0, false)],
  ["silentAmount", unsigned(full(81), 0, false)],
  ["damperErrorAmount", unsigned(full(82), 0, false)],
  ["smokeDetectorServiceAlarmAmount", unsigned(full(83), 0, false)],
  ["functionTestAmount", unsigned(full(84), 0, false)],
  ["isInServiceMode", flag(124, 0, false)],
  ["exitServiceMode", flag(125, 0, true)],
  ["commandCloseAllDampers", flag(160, 0, true)],
  ["commandFunctionTestAllDamper", flag(161, 0, true)],
  ["resetAllSmokeDetectorsFinished", flag(197, 1, false)],
  ["commandResetAllSmokeDetectors", flag(197, 0, true)],
];

// ---- I/O modules

const outputs = (count: number): Row[] => bank(1, count, (n) => [`digitalOutput${n}`, flag(8, n - 1, true)]);
const inputs = (count: number): Row[] => bank(1, count, (n) => [`digitalInput${n}`, flag(9, n - 1, false)]);
const shortedOutputs = (firstBit: number): Row[] =>
  bank(1, 4, (n) => [`digitalOutput${n}Shorted`, flag(8, n - 1 + firstBit, false)]);
const pairCounters = (firstParam: number, name: (n: number) => string): Row[] =>
  bank(1, 4, (n) => [name(n), unsigned(params(firstParam + 2 * n, firstParam + 1 + 2 * n), 0, true)], "rising");

const gv8: Row[] = [
  reboot,
  baudrate,
  groupAddress(7),
  stationAddress(15, 59),
  ...shortedOutputs(8),
  ...outputs(4),
  ...inputs(4),
  ...pairCounters(22, (n) => `digitalIo${n}Counter`),
  ...moduleTexts,
];

const w63: Row[] = [
  reboot,
  baudrate,
  stationAddress(15, 59),
  ...shortedOutputs(8),
  ...outputs(7),
  ...inputs(14),
  ...bank(8, 13, (n) => [`digitalInput${n}Counter`, unsigned(full(16 + n), 0, true)], "rising"),
  ["digitalInput14Counter", unsigned(params(30, 31), 0, true)],
  ...moduleTexts,
];

/** Bank rows of 64 channels, four parameters from `firstParam`, channel 64 in bit 15 of the first. */
const w38Channel = (firstParam: number, n: number) => bitAt(firstParam + Math.floor((64 - n) / 16), (n - 1) % 16);

const w38: Row[] = [
  reboot,
  baudrate,
  stationAddress(15, 59),
  ...bank(1, 64, (n) => {
    const { param, bit } = w38Channel(8, n);
    return [`digitalIo${n}`, flag(param, bit, true)];
  }),
  ...bank(1, 64, (n) => {
    const { param, bit } = w38Channel(24, n);
    return [`digitalOutput${n}Shorted`, flag(param, bit, false)];
  }),
  ...moduleTexts,
];

const p49Analog = (n: number): Row[] => {
  const first = 12288 + 5 * n;
  return [
    [`analog${n}ConfigHighThreshold`, unsigned(full(first), 1948, true)],
    [`analog${n}ConfigLowThreshold`, unsigned(full(first + 1), 2148, true)],
    [`analog${n}ConfigFilterLength`, unsigned(full(first + 2), 40, true)],
    [`analog${n}ConfigMean`, unsigned(full(first + 3), 0, true)],
    [`analog${n}ConfigPP`, unsigned(full(first + 4), 0, true)],
  ];
};

/** Relay n in bit n + 3 and I/O channel n in bit n − 1 of one parameter. */
const relayAndIoBits = (param: number, relayName: (n: number) => string, ioName: (n: number) => string): Row[] => [
  ...bank(1, 4, (n) => [relayName(n), flag(param, n + 3, true)]),
  ...bank(1, 4, (n) => [ioName(n), flag(param, n - 1, true)]),
];

const p49: Row[] = [
  reboot,
  baudrate,
  groupAddress(5),
  stationAddress(13, 59),
  ["groupAddressEnabled", flag(2, 11, false, { defaultValue: true })],
  ["watchdogTimeout", unsigned(bits(3, 8, 15), 0, true, "seconds", { scale: 0.25 })],
  ["digitalInputDebounce", unsigned(bits(3, 0, 7), 0, true, "seconds", { scale: 0.01, offset: 0.01 })],
  ["interfaceControl", flag(4, 2, true)],
  ...bank(1, 2, (n) => [`interface${n}Active`, flag(4, n - 1, true)]),
  ...relayAndIoBits(6, (n) => `watchdogClearsRelay${n}`, (n) => `watchdogClearsOutput${n}`),
  ...relayAndIoBits(7, (n) => `ledLevelRelay${n}Configuration`, (n) => `ledLevelIo${n}Configuration`),
  identificationBlink,
  ...shortedOutputs(12),
  ...bank(1, 4, (n) => [`digitalOutputRelay${n}`, flag(8, n + 3, true)]),
  ...outputs(4),
  ["digitalInputKeyOK", flag(9, 13, false)],
  ["digitalInputAcPower", flag(9, 11, false)],
  ...inputs(4),
  ...bank(1, 4, (n) => [`digitalIo${n}OutputEnabled`, flag(10, n - 1, true)]),
  ...bank(1, 4, (n) => [`digitalInput${n}Latched`, flag(11, n - 1, true)]),
  ["supplyVoltage", unsigned(full(15), 0, false, "volt", { scale: 0.01 })],
  ...relayAndIoBits(16, (n) => `plcMaskRelay${n}`, (n) => `plcMaskOutput${n}`),
  ["plcProgramCounter", unsigned(full(17), 0, true)],
  ["plcTimerResolution", unsigned(bits(18, 8, 15), 1, true, "seconds", { scale: 0.0009765625 })],
  ["plcRunControlStatus", unsigned(bits(18, 0, 7), 0, true)],
  ["plcFlagDateFlagSecond", flag(19, 15, true)],
  ["plcFlagDateFlagMinute", flag(19, 14, true)],
  ["plcFlagDateFlagHour", flag(19, 13, true)],
  ["plcFlagWatchdog", flag(19, 10, true)],
  ["plcFlagNoCom", flag(19, 9, true)],
  ["plcFlagCom", flag(19, 8, true)],
  ["plcFlagL", flag(19, 6, true)],
  ["plcFlagC", flag(19, 5, true)],
  ["plcFlagA", flag(19, 4, true)],
  ["plcBank", unsigned(bits(19, 0, 3), 0, true)],
  ["plcVack", unsigned(full(20), 0, true)],
  ["plcTimerT", unsigned(full(21), 0, true)],
  ["plcTimeMinutes", unsigned(bits(23, 8, 15), 0, true, "seconds", { scale: 60 })],
  ["plcTimeSeconds", unsigned(bits(23, 0, 7), 0, true, "seconds")],
  ["plcBreakpointActive", flag(24, 15, true)],
  ["plcBreakProgramCounter", unsigned(bits(24, 0, 13), 0, true)],
  ["interfaceBreakTime", unsigned(bits(27, 8, 15), 0, true, "seconds")],
  ["interfaceBreakDelay", unsigned(bits(27, 0, 7), 0, true, "seconds", { scale: 0.001 })],
  ["plcControlInvalidAddress", flag(29, 4, true)],
  ["plcControlProgramWriteProtected", flag(29, 2, true)],
  ["plcControlStatusIllegalEEAccess", flag(30, 3, false)],
  ["plcControlStatusIllegalRamAccess", flag(30, 2, false)],
  ["plcControlStatusIllegalInstruction", flag(30, 1, false)],
  ["plcControlStatusInvalidTaskDefinition", flag(30, 0, false)],
  ["statusFlagNoWatchdog", flag(31, 15, false)],
  ["statusFlagLowSupplyPower", flag(31, 14, false)],
  ["statusFlagPlcCoreStopped", flag(31, 13, false)],
  ["statusFlagCommandRegisterNotServed", flag(31, 11, false)],
  ...pairCounters(34, (n) => `digitalIo${n}Counter`),
  ...moduleTexts,
  ["optionText", ansiString(304, 311)],
  ["plcVersionText", ansiString(312, 319)],
  ["logVersion", unsigned(full(4096), 0, false)],
  ["logBufferStart", unsigned(full(4097), 0, false)],
  ["logBufferSize", unsigned(full(4098), 0, false)],
  ["logNextEntry", unsigned(full(4100), 0, false)],
  ["logOldestEntry", unsigned(full(4101), 0, false)],
  ["logLatestEntry", unsigned(full(4102), 0, false)],
  ["logResetDate", { type: "date", param: full(4103), defaultValue: 0, zelkWritable: false }],
  ["logResetTime", { type: "time", param: full(4104), defaultValue: 0, zelkWritable: false }],
  ["logWrapCounter", unsigned(full(4105), 0, false)],
  ["logResetCommand", flag(4106, 3, true)],
  ["logResetCountersCommand", flag(4106, 2, true)],
  ["logResetMinMaxCommand", flag(4106, 1, true)],
  ["logEnabled", flag(4106, 0, true, { defaultValue: true })],
  ...[0, 1, 2, 3, 4, 5].flatMap(p49Analog),
  ...bank(1, 10, (n) => [`systemString${n}`, ansiString(12528 + 16 * n, 12543 + 16 * n)], "rising"),
  ["dfuCommand", unsigned(full(15104), 0, true)],
  ["serialNumber", ansiString(16368, 16381, false)],
  ["systemDate", { type: "date", param: full(16382), defaultValue: 0, zelkWritable: true }],
  ["systemTime", { type: "time", param: full(16383), defaultValue: 0, zelkWritable: true }],
];

// ---- damper modules

const datamodeDescription = (firstWord: string) =>
  `${firstWord} this bit to 0 enables "data mode" which may cause disturbances on the bus to affect the outputs`;

const datamodeDisabled = (firstWord: string): Row => [
  "datamodeDisabled",
  flag(0, 13, true, { defaultValue: true, description: datamodeDescription(firstWord) }),
];

/** The address and timing rows at the head of every damper table. */
const damperHead = (firstWord: string, variantDefault: number): Row[] => [
  datamodeDisabled(firstWord),
  baudrate,
  groupAddress(7),
  stationAddress(15, 62),
  ["groupAddressEnabled", flag(2, 11, true, { defaultValue: true })],
  ["returnStatusOnCommandWrite", flag(2, 2, true)],
  variant(variantDefault),
  ["watchdogTimeout", unsigned(bits(3, 8, 15), 0, true, "seconds")],
  [
    "digitalInputDebounce",
    unsigned(bits(3, 0, 7), 0, true, "seconds", {
      scale: 0.004,
      description:
        "scale: value * 4ms debounce. 0x0000 = 1ms. This data point is therefore incorrect if the value is 0x0000",
    }),
  ],
];

const analogOutput = (n: number, defaultValue: number, override?: string): DataPoint =>
  unsigned(full(5 + n), defaultValue, true, "volt", {
    scale: analogScale,
    maxValue: 4096,
    ...(override !== undefined && { override }),
    description: `Analog output 0-10V used for damper ${n}. 0x0000 = 0V, 0x1000 = 10V`,
  });

const analogOutputDamper = (n: number): Row => [`analogOutputDamper${n}`, analogOutput(n, 4096, `analogOutput${n}`)];

const statusFlag = (name: string, bit: number): Row => [`statusFlag${name}`, flag(32, bit, bit === 2)];
const command = (name: string, bit: number, description?: string): Row => [
  `command${name}`,
  flag(44, bit, true, description === undefined ? {} : { description }),
];

const analogInput = (name: string, param: number): Row => [
  name,
  unsigned(full(param), 0, false, "volt", { scale: analogScale, maxValue: 4096 }),
];

const currentSmokeDetectorValue: Row = [
  "currentSmokeDetectorValue",
  unsigned(full(57), 0, false, "ampere", { scale: smokeDetectorScale }),
];

const functionTestRows = {
  interval: ["functionTestInterval", unsigned(full(35), 48, true, "seconds", { scale: 3600 })] as Row,
  closingTime: ["maxDamperClosingTime", unsigned(full(36), 640, true, "seconds", { scale: 0.0625 })] as Row,
  remaining: ["functionTestTimeRemaining", unsigned(full(41), 0, false, "seconds", { scale: 3600 })] as Row,
  openingTime: ["maxDamperOpeningTime", unsigned(full(42), 2880, true, "seconds", { scale: 0.0625 })] as Row,
};

const damperBase: Row[] = [
  reboot,
  ...damperHead("Setting", 2),
  identificationBlink,
  ...moduleTexts,
  ...bank(1, 2, analogOutputDamper, "rising"),
  ["smokeDetectorErrorLevel", unsigned(full(12), 400, true, "ampere", { scale: smokeDetectorScale })],
  ["smokeDetectorServiceLevel", unsigned(full(13), 1600, true, "ampere", { scale: smokeDetectorScale })],
  ["smokeDetectorFireLevel", unsigned(full(14), 3000, true, "ampere", { scale: smokeDetectorScale })],
  ["overTemperatureLevel", unsigned(full(15), 0, true, "celsius", { scale: 0.1 })],
  statusFlag("SmokeDetectorCableBreak", 15),
  statusFlag("SmokeDetectorService", 14),
  statusFlag("SmokeDetected", 13),
  statusFlag("SmokeDetectorStandBy", 12),
  statusFlag("Damper2Open", 11),
  statusFlag("Damper2Closed", 10),
  statusFlag("Damper1Open", 9),
  statusFlag("Damper1Closed", 8),
  statusFlag("OverTemperature", 7),
  statusFlag("DamperErrorSum", 6),
  statusFlag("Damper2Error", 5),
  statusFlag("FunctionTest", 4),
  statusFlag("Damper1Error", 3),
  statusFlag("SmokeDetectorPreviousCableBreak", 2),
  statusFlag("Fire", 1),
  statusFlag("StandBy", 0),
  functionTestRows.interval,
  functionTestRows.closingTime,
  functionTestRows.remaining,
  functionTestRows.openingTime,
  command("RunFunctionTest", 4),
  command("CloseDamper", 3),
  command("ResetSmokeDetector", 2),
  command("ExternalFire", 1),
  command("ForceOpenDamper", 0),
  ["currentTemperature", signed(full(56), 0, false, "celsius", { scale: 0.1 })],
  currentSmokeDetectorValue,
];

const temperatureRows = ["overTemperatureLevel", "statusFlagOverTemperature", "currentTemperature"];
const secondDamperRows = [
  "analogOutputDamper2",
  "statusFlagDamper2Open",
  "statusFlagDamper2Closed",
  "statusFlagDamperErrorSum",
  "statusFlagDamper2Error",
];

const twoAnalogInputs: Row[] = [analogInput("analogInput2", 54), analogInput("analogInput1", 55)];
const oneAnalogInput: Row[] = [analogInput("analogInput", 56)];

const gz5_0_108 = insertBefore(withoutRows(damperBase, temperatureRows), "currentSmokeDetectorValue", twoAnalogInputs);
const gz5_0_109 = insertBefore(withoutRows(damperBase, temperatureRows), "currentSmokeDetectorValue", oneAnalogInput);
const gz5_1_004 = changeRow(withoutRows(damperBase, secondDamperRows), "variant", { defaultValue: 1 });
const oneDamperWithoutTemperature = withoutRows(gz5_1_004, temperatureRows);

const gz5_1_021 = insertAfter(
  insertBefore(oneDamperWithoutTemperature, "currentSmokeDetectorValue", [
    ["currentPressure", unsigned(full(53), 0, false, "pascal")],
  ]),
  "currentSmokeDetectorValue",
  [
    ["pressureSetpoint", unsigned(full(58), 0, true, "pascal")],
    ["integrationTime", unsigned(full(61), 0, true, "seconds", { scale: 60 })],
    ["pBand", unsigned(full(70), 0, true, "pascal", { minValue: 20, maxValue: 400 })],
  ],
);
const gz5_1_022 = insertAfter(oneDamperWithoutTemperature, "statusFlagDamper1Closed", [
  statusFlag("ButtonActivated", 7),
]);
const gz5_1_108 = insertBefore(oneDamperWithoutTemperature, "currentSmokeDetectorValue", twoAnalogInputs);
const gz5_1_109 = insertBefore(oneDamperWithoutTemperature, "currentSmokeDetectorValue", oneAnalogInput);

const gz5_1_015: Row[] = [
  reboot,
  ...damperHead("Setting", 1),
  identificationBlink,
  ...moduleTexts,
  [
    "analogInputType",
    { type: "enum", param: bits(4, 7, 13), defaultValue: 2, values: { "0To10Volt": 2, "2To10Volt": 8 }, zelkWritable: true },
  ],
  ["damper1TwoVoltStart", flag(4, 2, true)],
  analogOutputDamper(1),
  ["damper1Shorted", flag(8, 9, false)],
  ["damperShortProtectionDisabled", flag(8, 0, true)],
  ["buttonActivated", flag(9, 6, false)],
  ["openDampersFully", flag(11, 14, true)],
  ["timerSwitchesDamper1PositionFrom", unsigned(full(26), 0, true, "percent", { scale: 0.02441, maxValue: 4096 })],
  ["timerSwitchesDamper1PositionTo", unsigned(full(28), 0, true, "percent", { scale: 0.02441, maxValue: 4096 })],
  [
    "timerTimeRemaining",
    unsigned(full(31), 0, true, "seconds", {
      scale: 60,
      description: "EEPROM value is for setting timer duration, while RAM is the remaining time",
    }),
  ],
  statusFlag("Damper1Open", 9),
  statusFlag("Damper1Closed", 8),
  statusFlag("FunctionTest", 4),
  statusFlag("Damper1Error", 3),
  statusFlag("TimerActive", 2),
  statusFlag("Fire", 1),
  statusFlag("StandBy", 0),
  functionTestRows.interval,
  functionTestRows.closingTime,
  functionTestRows.remaining,
  functionTestRows.openingTime,
  command("SetRelay", 5),
  command("RunFunctionTest", 4, "Can be set in EEPROM to make the module function test on boot"),
  command("CloseDamper", 3),
  command("ExternalFire", 1),
  command("ForceOpenDamper", 0),
  ["startTimerOnBoot", flag(45, 7, true)],
  ["timerControlsRelay", flag(45, 6, true)],
  ["timerSwitchesDamper1Position", flag(45, 4, true)],
  ["timerOpensDamper", flag(45, 3, true)],
  ["timerClosesDamper", flag(45, 2, true)],
  ["regulateDamper1Locally", flag(45, 1, true)],
  ...oneAnalogInput,
  currentSmokeDetectorValue,
];

const gz6 = (dampers: 1 | 2): Row[] => [
  ...damperHead("Settings", dampers),
  ...bank(1, dampers, (n) => [`analogOutput${n}`, analogOutput(n, 0)], "rising"),
  ...moduleTexts,
];
const gz6OneDamper = table(gz6(1));

/** The data-point tables of every product, keyed by name in table order. */
export const moduleDefinitions: Readonly<Record<ProductId, DataPointTable>> = {
  NW7: table(nw7),
  NQ8: table(nq8),
  GV8: table(gv8),
  W63: table(w63),
  W38: table(w38),
  P49: table(p49),
  "GZ6-1": gz6OneDamper,
  "GZ6-2": table(gz6(2)),
  "GZ6-3": gz6OneDamper,
  "GZ5-0_004": table(damperBase),
  "GZ5-0_108": table(gz5_0_108),
  "GZ5-0_109": table(gz5_0_109),
  "GZ5-1_004": table(gz5_1_004),
  "GZ5-1_015": table(gz5_1_015),
  "GZ5-1_021": table(gz5_1_021),
  "GZ5-1_022": table(gz5_1_022),
  "GZ5-1_108": table(gz5_1_108),
  "GZ5-1_109": table(gz5_1_109),
};
