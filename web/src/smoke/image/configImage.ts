/** The smoke-control configuration as the central unit keeps it, read back into records. */

export const imageStart = 256;
export const maxImageWords = 16352;

export const settingsParams = { watchdog: 66, do4: 67, simpleSize: 68, language: 69, exerciseInterval: 70 } as const;

/** The unit's switches of its user logic and smoke task, 1 for on; outside the image and its checksum. */
export const runSwitchParams = { userLogic: 64, smokeTask: 65 } as const;

export const magic = { smokeEdit: 0xcfda, simple: 0xc0de } as const;
export type ConfigType = keyof typeof magic;

export interface ImageAddress {
  group: number;
  station: number;
}

export const addressWord = ({ group, station }: ImageAddress): number => (group << 8) | station;
export const addressOfWord = (word: number): ImageAddress => ({ group: word >> 8, station: word & 0xff });

export interface ConfigHeader {
  magicId: number;
  version: number;
  totalSize: number;
  comlistOffset: number;
  logicOffset: number;
  pinCode: number;
  configChecksum: number;
  projectName: string;
  configType?: ConfigType;
  /** Parameters 272 and 275 to 287 as the unit holds them, when the image has the extended header. */
  reservedWords?: number[];
  /** The name's text field as the unit holds it, bytes after its end too; absent for an image not read from words. */
  projectNameWords?: number[];
}

export interface Do4Config {
  fire: boolean;
  sumAlarm: boolean;
  nightMode: boolean;
  functionTest: boolean;
}

export interface ExtraParameters {
  watchdogParam: number;
  watchdog: number;
  do4CfgParam: number;
  do4Cfg: Do4Config;
  /** Parameter 68: the damper modules of a simple configuration, at stations 1 up to it. */
  simpleModuleCount?: number;
  languageId: number;
  language: "English" | "Swedish";
  excerciseInterval: number;
}

export const comlistTypes = {
  exercise: 0xfe,
  damper_failure_output: 0xdf,
  fire_input: 0xf1,
  fire_output: 0xf0,
  exercise_input: 0xe1,
  exercise_output: 0xe0,
  communication_failure_output: 0xcf,
  move_ram: 0xdd,
  damper_alarm_point: 0xda,
} as const;

export const ioEntryTypes = [
  "damper_failure_output",
  "fire_input",
  "fire_output",
  "exercise_input",
  "exercise_output",
  "communication_failure_output",
] as const;
export type IoEntryType = (typeof ioEntryTypes)[number];

export interface ExerciseEntry {
  type: "exercise";
  fireCell: number;
  hour: number;
  min: number;
  /** Bit 0 Monday to bit 6 Sunday; bit 7: started by Modbus or a digital input. */
  weekdaysBitmap: number;
  name: string;
}

export interface IoEntry {
  type: IoEntryType;
  fireCell: number;
  zelkAddrParam: number;
  zelkAddr: ImageAddress;
  parameter: number;
  bitmask: number;
  polarity: number;
  id: string;
}

export interface MoveRamEntry {
  type: "move_ram";
  srcZelkAddrParam: number;
  srcZelkAddr: ImageAddress;
  srcPar: number;
  srcMask: number;
  destZelkAddrParam: number;
  destZelkAddr: ImageAddress;
  destPar: number;
  destMask: number;
  id: string;
}

export interface DapStruct {
  damper1: boolean;
  damper2: boolean;
  alarm: boolean;
  regulating1: boolean;
  regulating2: boolean;
}

export const dapBits = { damper1: 1, damper2: 2, alarm: 4, regulating1: 16, regulating2: 32 } as const;

export interface DamperAlarmPointEntry {
  type: "damper_alarm_point";
  fireCell: number;
  dapBitmask: number;
  dapStruct: DapStruct;
  zelkAddrParam: number;
  zelkAddr: ImageAddress;
  setpoint1: number;
  setpoint2: number;
  setpointUnit1: number;
  setpointUnit2: number;
  logicBitmask: number;
  alarmId: string;
  damper1Id: string;
  damper2Id: string;
}

/** An entry with the words it was read from, the first word included, when it was read from words. */
export type ComlistEntry = (ExerciseEntry | IoEntry | MoveRamEntry | DamperAlarmPointEntry) & { words?: number[] };

export const logicTypeNames: Readonly<Record<number, string>> = {
  0: "none",
  1: "root",
  2: "or",
  3: "and",
  4: "set",
  5: "get",
  6: "zelkOutputBitOr",
  7: "zelkOutputBitAnd",
  8: "zelkOutputWordOr",
  9: "zelkOutputWordAnd",
  10: "zelkInputBit",
  11: "zelkOutputBit",
  13: "zelkInputWord",
  14: "zelkOutputWord",
  20: "readCache",
  21: "zelkParReadCache",
  30: "writeCache",
  31: "zelkParWriteCache",
};

export interface LogicNode {
  /** The parameter number where the node starts. */
  position: number;
  /** The type's name, or its bare code when it has none. */
  type: string | number;
  size: number;
  children: LogicNode[];
  rawParameters: number[];
  flags?: number;
  completeBooleanEvaluation?: boolean;
  invertChildren?: boolean;
  invert?: boolean;
  useFailState?: boolean;
  triggerOn?: boolean;
  callDAP?: boolean;
  cacheIndex?: number;
  cacheMask?: number;
  failState?: number;
  zelkAddr?: ImageAddress;
  parameter?: number;
  errorParameter?: number;
  errorMask?: number;
}

export interface ConfigImage {
  header: ConfigHeader;
  extraParameters: ExtraParameters;
  comlistStructures: ComlistEntry[];
  logicTrees: LogicNode[];
  /** Module address ("00:01") → product id; absent when the image has no type list. */
  moduleTypes?: Record<string, string>;
  /**
   * Whether the checksum words hold the checksum of the image they head. A write cut short
   * leaves them zero or wrong; absent for an image not read from words, and for any but a smoke
   * configuration, which alone has a checksum.
   */
  checksumMatches?: boolean;
  /**
   * Whether the unit's user logic or smoke task is switched off, as a write cut after the checksum
   * leaves them; absent where not read (not a smoke configuration, or the source lacks the words).
   */
  tasksSwitchedOff?: boolean;
  /** Every parameter the read took, with its word, in parameter order; absent for an image not read from words. */
  sourceWords?: [param: number, word: number][];
  /** The entries read but left out of `comlistStructures`: they do not lie whole in the list of entries. */
  leftOut?: LeftOutEntry[];
}

/**
 * An entry of the list that is not taken: it runs into the part of the image after the list
 * (`overrun`), or it is the last before an end of the list that a write cut short left early in
 * an image whose checksum does not match (`cut`), so its later words may be another image's.
 */
export interface LeftOutEntry {
  reason: "overrun" | "cut";
  /** The parameter its first word is at. */
  position: number;
  type: ComlistEntry["type"];
  fireCell?: number;
  zelkAddrParam?: number;
}
