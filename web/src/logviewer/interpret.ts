// What a log entry means: a platform event, changes of named data points, or
// one of the unknown kinds, read with the unit's data-point table.

import { formatHexWords } from "../cfg/hexWords";
import type { DataPoint } from "../catalogue/dataPoint";
import {
  dataPointMask,
  dataPointsAt,
  decodeDataPointValue,
  displayNameKey,
  enumValueText,
  formatDataPointValue,
  getDataPoint,
  isKnownDataPoint,
} from "../catalogue/dataPointLookups";
import type { ProductId } from "../catalogue/products";
import type { Translate } from "../catalogue/translate";
import { unpackDateTime, type LogTime } from "./packedDateTime";
import type { RawLogEntry, Word } from "./ringBuffer";

export const logEvents = ["startup", "lowpower", "watchdog", "watchdogclear"] as const;
export type LogEventName = (typeof logEvents)[number];

const resources = { eeprom: 1, ram: 2, platform: 3 } as const;
const eventFlag = 0x8000;

type Value = number | boolean | string | undefined;

interface Common {
  time: LogTime | undefined;
  seqnr: Word;
}

export type InterpretedEntry = Common &
  (
    | { type: "event"; kind: LogEventName }
    | { type: "datapoint"; kind: string; dataPoint: DataPoint; from: Value; to: Value }
    | { type: "unknownParameter"; kind: "unknownParameter"; paramNr: Word; from: Word; to: Word }
    | { type: "unknownEvent"; kind: "unknownEvent"; words: [Word, Word, Word] }
    | { type: "unknownResource"; kind: "unknownResource"; resource: Word }
  );

// The table a unit's log is read with: P49 modules have their own; the
// damper table serves the rest.
export function logProductOf(typeEnquiry: string): ProductId | undefined {
  if (typeEnquiry.startsWith("P49")) return "P49";
  if (typeEnquiry.startsWith("GZ6")) return "GZ5-1_004";
  return undefined;
}

export function interpretEntry(entry: RawLogEntry, product: ProductId, t: Translate): InterpretedEntry[] {
  const w = entry.words;
  const common: Common = { time: unpackDateTime(w?.date, w?.time), seqnr: w?.seqnr };
  if (!w) return [{ ...common, type: "unknownResource", kind: "unknownResource", resource: undefined }];

  if (w.resource === resources.platform) {
    const code = w.paramNr;
    if (code !== undefined && code & eventFlag && code === w.oldValue && code === w.newValue && (code & 0x7fff) < logEvents.length) {
      return [{ ...common, type: "event", kind: logEvents[code & 0x7fff] }];
    }
    return [{ ...common, type: "unknownEvent", kind: "unknownEvent", words: [w.paramNr, w.newValue, w.oldValue] }];
  }

  if (w.resource === resources.eeprom || w.resource === resources.ram) {
    const parameter = w.paramNr;
    if (parameter === undefined) {
      return [{ ...common, type: "unknownParameter", kind: "unknownParameter", paramNr: undefined, from: w.oldValue, to: w.newValue }];
    }
    const changes: InterpretedEntry[] = [];
    for (const name of dataPointsAt(parameter, product)) {
      const dataPoint = getDataPoint(product, name);
      const mask = dataPointMask(parameter, dataPoint);
      if (w.oldValue !== undefined && w.newValue !== undefined && (w.oldValue & mask) === (w.newValue & mask)) continue;
      let decode: (word: number) => Value;
      if (dataPoint.type === "unsigned" || dataPoint.type === "signed" || dataPoint.type === "bool") {
        decode = (word) => decodeDataPointValue(parameter, word, dataPoint);
      } else if (dataPoint.type === "enum") {
        decode = (word) => enumValueText(t, word, name, product);
      } else {
        continue;
      }
      const from = w.oldValue === undefined ? undefined : decode(w.oldValue);
      const to = w.newValue === undefined ? undefined : decode(w.newValue);
      changes.push({ ...common, type: "datapoint", kind: name, dataPoint, from, to });
    }
    if (changes.length > 0) return changes;
    return [{ ...common, type: "unknownParameter", kind: "unknownParameter", paramNr: parameter, from: w.oldValue, to: w.newValue }];
  }

  return [{ ...common, type: "unknownResource", kind: "unknownResource", resource: w.resource }];
}

export function dataPointDisplayName(t: Translate, name: string): string {
  const { pattern, numbers } = displayNameKey(name);
  return t(`data_point.display_name.${pattern}`, { numbers });
}

const hexOrUnknown = (word: Word) => (word === undefined ? "?" : formatHexWords(word));

export function describeEntry(t: Translate, entry: InterpretedEntry): string {
  switch (entry.type) {
    case "event":
      return t(`log_viewer.event.${entry.kind}`);
    case "datapoint":
      return dataPointDisplayName(t, entry.kind);
    case "unknownParameter":
      return `${t("log_viewer.unknown_parameter")} ${entry.paramNr ?? "?"}`;
    case "unknownEvent":
      return `${t("log_viewer.event.unknown")}: ${entry.words.map(hexOrUnknown).join(" ")}`;
    case "unknownResource":
      return `${t("log_viewer.unknown_resource")} ${entry.resource ?? "?"}`;
  }
}

// The From and To cells; events and unknown entries have none.
export function valueCells(t: Translate, entry: InterpretedEntry): [string, string] | undefined {
  if (entry.type === "unknownParameter") {
    const raw = (word: Word) => (word === undefined ? "?" : word.toString(16).toUpperCase().padStart(4, "0"));
    return [raw(entry.from), raw(entry.to)];
  }
  if (entry.type !== "datapoint") return undefined;
  const cell = (value: Value) => {
    if (value === undefined) return "?";
    if (entry.dataPoint.type === "enum") return String(value);
    return formatDataPointValue(t, entry.kind, entry.dataPoint, value);
  };
  return [cell(entry.from), cell(entry.to)];
}

// The label of a kind in the filter list.
export function kindLabel(t: Translate, kind: string): string {
  if ((logEvents as readonly string[]).includes(kind)) return t(`log_viewer.event.${kind}`);
  if (kind === "unknownParameter") return t("log_viewer.unknown_parameter");
  if (kind === "unknownEvent") return t("log_viewer.event.unknown");
  if (kind === "unknownResource") return t("log_viewer.unknown_resource");
  if (isKnownDataPoint(kind)) return dataPointDisplayName(t, kind);
  return t("log_viewer.unknown");
}
