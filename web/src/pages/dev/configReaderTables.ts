// The cells of the Config Reader's tables: every field of a configuration image
// as text.

import { formatHexWords } from "../../cfg/hexWords";
import type { ComlistEntry, ConfigImage, ImageAddress, LogicNode } from "../../smoke/image/configImage";

export type Row = Record<string, string>;

const two = (n: number) => String(n).padStart(2, "0");
const address = ({ group, station }: ImageAddress) => `${two(group)}:${two(station)}`;
const hex = (value: number | undefined) => (value === undefined ? "" : formatHexWords(value));
const flag = (value: boolean | undefined) => (value === undefined ? "" : String(value));

export const headerColumns = ["magicId", "version", "totalSize", "comlistOffset", "logicOffset", "pinCode", "configChecksum", "projectName"];

export function headerRow({ header }: ConfigImage): Row {
  const checksum = header.configChecksum >>> 0;
  return {
    magicId: hex(header.magicId),
    version: hex(header.version),
    totalSize: hex(header.totalSize),
    comlistOffset: hex(header.comlistOffset),
    logicOffset: hex(header.logicOffset),
    pinCode: hex(header.pinCode),
    configChecksum: formatHexWords([checksum >>> 16, checksum & 0xffff]),
    projectName: header.projectName,
  };
}

export const settingsColumns = ["Watchdog", "DO4 (driftcfg)", "Langauge", "Excercise interval"];

export function settingsRow({ extraParameters: extra }: ConfigImage): Row {
  return {
    Watchdog: `${extra.watchdog} s`,
    "DO4 (driftcfg)": hex(extra.do4CfgParam),
    Langauge: `${extra.language} (${hex(extra.languageId)})`,
    "Excercise interval": `${extra.excerciseInterval} s`,
  };
}

export const comlistColumns = ["id", "type", "fireCell", "time", "days", "param", "DAP-bits", "bitmask", "polarity", "dest", "damper1", "damper2", "alarm"];

const dayLetters = "MTWTFSS";
const dapLetters = [
  ["damper1", "D1 "],
  ["damper2", "D2 "],
  ["alarm", "AL "],
  ["regulating1", "R1 "],
  ["regulating2", "R2 "],
] as const;

export function comlistRow(entry: ComlistEntry): Row {
  switch (entry.type) {
    case "exercise":
      return {
        id: entry.name,
        type: entry.type,
        fireCell: String(entry.fireCell),
        time: `${two(entry.hour)}:${two(entry.min)}`,
        days: [...dayLetters].map((letter, day) => (entry.weekdaysBitmap & (1 << day) ? letter : "-")).join(""),
      };
    case "move_ram":
      return {
        id: entry.id,
        type: entry.type,
        param: `${address(entry.srcZelkAddr)} ${hex(entry.srcPar)}`,
        bitmask: hex(entry.srcMask),
        dest: `${address(entry.destZelkAddr)} ${hex(entry.destPar)} Mask: ${hex(entry.destMask)}`,
      };
    case "damper_alarm_point":
      return {
        id: "",
        type: entry.type,
        fireCell: String(entry.fireCell),
        "DAP-bits": dapLetters.map(([bit, text]) => (entry.dapStruct[bit] ? text : "")).join(""),
        bitmask: hex(entry.logicBitmask),
        damper1: entry.damper1Id,
        damper2: entry.damper2Id,
        alarm: entry.alarmId,
      };
    default:
      return {
        id: entry.id,
        type: entry.type,
        fireCell: String(entry.fireCell),
        param: `${address(entry.zelkAddr)} ${hex(entry.parameter)}`,
        bitmask: hex(entry.bitmask),
        polarity: String(entry.polarity),
      };
  }
}

export const logicColumns = [
  "Tree",
  "Position",
  "Type",
  "Invert",
  "UseFailState",
  "CallDAP",
  "CompleteBooleanEvaluation",
  "TriggerOn",
  "InvertChildren",
  "CacheIndex",
  "CacheMask",
  "FailState",
  "ZelkAddr",
  "Parameter",
  "ErrorParameter",
  "ErrorMask",
  "Raw",
];

/** Every node of every tree, each before its children. */
export function logicRows(trees: readonly LogicNode[]): Row[] {
  const rows: Row[] = [];
  const visit = (node: LogicNode, depth: number) => {
    rows.push({
      Tree: "#".repeat(depth),
      Position: String(node.position),
      Type: `${node.type} (${node.size})`,
      Invert: flag(node.invert),
      UseFailState: flag(node.useFailState),
      CallDAP: flag(node.callDAP),
      CompleteBooleanEvaluation: flag(node.completeBooleanEvaluation),
      TriggerOn: flag(node.triggerOn),
      InvertChildren: flag(node.invertChildren),
      CacheIndex: node.cacheIndex === undefined ? "" : String(node.cacheIndex),
      CacheMask: hex(node.cacheMask),
      FailState: hex(node.failState),
      ZelkAddr: node.zelkAddr ? address(node.zelkAddr) : "",
      Parameter: hex(node.parameter),
      ErrorParameter: hex(node.errorParameter),
      ErrorMask: hex(node.errorMask),
      Raw: node.rawParameters.map((word) => formatHexWords(word)).join(" "),
    });
    for (const child of node.children) visit(child, depth + 1);
  };
  for (const tree of trees) visit(tree, 1);
  return rows;
}
