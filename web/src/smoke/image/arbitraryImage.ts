// Generators of configuration images as a central unit may hold them, whatever wrote them: fire
// cells 0 to 255, any hour and minute, addresses beyond the bus, names of any bytes.

import fc from "fast-check";
import { supportedProductIds } from "../project/project";
import { addressOfWord, dapBits, type ComlistEntry, type ConfigImage, type DamperAlarmPointEntry, type IoEntry } from "./configImage";
import { decodeTextWords } from "./textField";

const byteText = fc.array(fc.integer({ min: 1, max: 0xff }), { maxLength: 15 }).map((bytes) => {
  const words = Array.from({ length: 8 }, (_, i) => ((bytes[2 * i] ?? 0) << 8) | (bytes[2 * i + 1] ?? 0));
  return decodeTextWords(words);
});
const fireCell = fc.oneof({ arbitrary: fc.integer({ min: 0, max: 6 }), weight: 6 }, { arbitrary: fc.integer({ min: 0, max: 255 }), weight: 1 });
const addressWord = fc.oneof(
  { arbitrary: fc.integer({ min: 1, max: 8 }), weight: 6 },
  { arbitrary: fc.integer({ min: 0, max: 0xffff }), weight: 1 },
);
const low = (max: number) => fc.oneof({ arbitrary: fc.integer({ min: 0, max }), weight: 6 }, { arbitrary: fc.integer({ min: 0, max: 0xff }), weight: 1 });

const exercise = fc.record({
  type: fc.constant("exercise" as const),
  fireCell,
  hour: low(23),
  min: low(59),
  weekdaysBitmap: fc.integer({ min: 0, max: 0xff }),
  name: byteText,
});

const damperAlarmPoint = fc
  .record({ fireCell, dapBitmask: fc.integer({ min: 0, max: 0x3f }), zelkAddrParam: addressWord, alarmId: byteText, damper1Id: byteText, damper2Id: byteText })
  .map(
    (entry): DamperAlarmPointEntry => ({
      type: "damper_alarm_point",
      ...entry,
      dapStruct: {
        damper1: (entry.dapBitmask & dapBits.damper1) !== 0,
        damper2: (entry.dapBitmask & dapBits.damper2) !== 0,
        alarm: (entry.dapBitmask & dapBits.alarm) !== 0,
        regulating1: (entry.dapBitmask & dapBits.regulating1) !== 0,
        regulating2: (entry.dapBitmask & dapBits.regulating2) !== 0,
      },
      zelkAddr: addressOfWord(entry.zelkAddrParam),
      setpoint1: 0,
      setpoint2: 0,
      setpointUnit1: 0,
      setpointUnit2: 0,
      logicBitmask: 0,
    }),
  );

const ioEntry = fc
  .record({
    type: fc.constantFrom("fire_input" as const, "fire_output" as const, "damper_failure_output" as const),
    fireCell,
    zelkAddrParam: addressWord,
    parameter: fc.oneof({ arbitrary: fc.integer({ min: 8, max: 11 }), weight: 6 }, { arbitrary: fc.integer({ min: 0, max: 0xffff }), weight: 1 }),
    bitmask: fc.integer({ min: 0, max: 0xffff }),
    id: byteText,
  })
  .map((entry): IoEntry => ({ ...entry, zelkAddr: addressOfWord(entry.zelkAddrParam), polarity: 0 }));

const entry: fc.Arbitrary<ComlistEntry> = fc.oneof(exercise, damperAlarmPoint, ioEntry);

const addressText = (word: number) => {
  const { group, station } = addressOfWord(word);
  return `${String(group).padStart(2, "0")}:${String(station).padStart(2, "0")}`;
};

export const arbitraryImage: fc.Arbitrary<ConfigImage> = fc
  .record({
    configType: fc.constantFrom("smokeEdit" as const, "simple" as const, undefined),
    pinCode: fc.integer({ min: 0, max: 0xffff }),
    projectName: byteText,
    watchdog: fc.integer({ min: 0, max: 0xff }),
    do4: fc.integer({ min: 0, max: 0xf }),
    languageId: fc.integer({ min: 0, max: 2 }),
    entries: fc.array(entry, { maxLength: 10 }),
    types: fc.option(fc.array(fc.tuple(addressWord, fc.oneof(fc.constantFrom(...supportedProductIds), fc.constant("XYZ"))), { maxLength: 6 })),
  })
  .map(({ configType, pinCode, projectName, watchdog, do4, languageId, entries, types }) => ({
    header: { magicId: 0, version: 258, totalSize: 0, comlistOffset: 576, logicOffset: 0, pinCode, configChecksum: 0, projectName, ...(configType && { configType }) },
    extraParameters: {
      watchdogParam: watchdog,
      watchdog,
      do4CfgParam: do4,
      do4Cfg: { fire: (do4 & 8) !== 0, sumAlarm: (do4 & 4) !== 0, nightMode: (do4 & 2) !== 0, functionTest: (do4 & 1) !== 0 },
      languageId,
      language: languageId === 1 ? ("Swedish" as const) : ("English" as const),
      excerciseInterval: 5,
    },
    comlistStructures: entries,
    logicTrees: [],
    ...(types !== null && { moduleTypes: Object.fromEntries(types.map(([word, product]) => [addressText(word), product])) }),
  }));
