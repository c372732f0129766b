// Reading a project from the central unit and preparing one for it: both check
// first that the central unit is of the one type that holds smoke projects.

import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { writeCfgText } from "../cfg/cfgText";
import type { Translate } from "../catalogue/translate";
import { formatModuleAddress } from "./project/address";
import { compileProject } from "./image/compileProject";
import { addressOfWord, type ConfigImage } from "./image/configImage";
import { imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { readConfigImageLazily } from "./image/readConfigImageLazily";
import { isUnitOfWords, unitRecordsAfterWrite, unitSlot, unitSlotParams, unitWordsOfImage, type UnitWords } from "./image/unitWords";
import type { ModuleAddress, Project } from "./project/project";

const centralType = "NQ8";

export type ReadState =
  | { state: "ongoing" }
  | { state: "success"; project: Project; notes: string[]; configType: ConfigImage["header"]["configType"] }
  | { state: "failure"; notes: string[] };

/** Reads the central unit's image and converts it; every problem becomes a note. */
export async function readProjectFromCentral(bus: ZelkBusConnection, t: Translate): Promise<ReadState> {
  const notes: string[] = [];
  const type = await bus.getTypeEnquiry("central");
  if (type.type === "error") {
    notes.push(t("smoke_configurator.parse_error.early_communication_error", { error: t(`common.zelk.error.${type.error}`) }));
    return { state: "failure", notes };
  }
  if (!type.value.startsWith(centralType)) {
    notes.push(t("smoke_configurator.parse_error.invalid_central_unit"));
    return { state: "failure", notes };
  }
  try {
    const image = await readConfigImageLazily(async (param) => {
      const word = await bus.getParameter("central", "eeprom", param);
      if (word.type === "error") throw new Error(t(`common.zelk.error.${word.error}`));
      return word.value;
    });
    const project = imageToProject(image, t, (note) => notes.push(note));
    return { state: "success", project, notes, configType: image.header.configType };
  } catch (error) {
    notes.push(t("smoke_configurator.parse_error.generic_error", { error: error instanceof Error ? error.message : String(error) }));
    return { state: "failure", notes };
  }
}

/** What a write to the central unit sends, says first, and leaves the project knowing. */
export interface CentralWrite {
  cfgText: string;
  /** What the write says before it starts. */
  notes: string[];
  /**
   * The unit's words the project holds once the text has begun to go to the unit, however the
   * write ends; none when it carries none.
   */
  unitWords?: UnitWords;
}

/**
 * Checks the central unit's type and compiles the project into the smoke form of CFG text. The
 * unit's own words the project keeps go only to the unit they are of; a write to another says
 * where that unit gets the configurator's values instead.
 */
export async function prepareCentralWrite(bus: ZelkBusConnection, project: Project, t: Translate): Promise<CentralWrite> {
  const failure = (error: string) => new Error(t("smoke_configurator.transfer.error.early_communication_error", { error: t(`common.zelk.error.${error}`) }));
  const type = await bus.getTypeEnquiry("central");
  if (type.type === "error") throw failure(type.error);
  if (!type.value.startsWith(centralType)) throw new Error(t("smoke_configurator.transfer.error.invalid_central_unit"));
  const notes: string[] = [];
  let carried = project;
  const unitParams: number[] = [];
  if (project.unitWords !== undefined) {
    for (const param of unitSlotParams) {
      const word = await bus.getParameter("central", "eeprom", param);
      if (word.type === "error") throw failure(word.error);
      unitParams.push(word.value);
    }
    if (!isUnitOfWords(project.unitWords, unitParams)) {
      carried = { ...project, unitWords: undefined };
      const subjects = carriedSubjects(project, t);
      if (subjects.length > 0) notes.push(t("smoke_configurator.transfer.note.other_central_unit", { settings: subjects.join(", ") }));
    }
  }
  const words = compileProject(carried, (note) => notes.push(t(`smoke_configurator.transfer.note.${note.name}`, note.values)));
  const cfgText = writeCfgText(words, "smokeConfig");
  if (carried.unitWords === undefined) return { cfgText, notes };
  // From the first word on, the unit holds one of the images this text leaves: it stays the project's.
  const unitWords = { ...writtenUnitWords(carried, words), [unitSlot.unit]: unitRecordsAfterWrite(cfgText, unitParams).flat() };
  return { cfgText, notes, unitWords };
}

/** The project once a write of it has begun: it knows the unit by what the write leaves there. */
export const projectAfterWriteBegun = (project: Project, write: CentralWrite): Project =>
  write.unitWords === undefined ? project : { ...project, unitWords: write.unitWords };

/** The unit's words of a project once the unit holds these words of it. */
export function writtenUnitWords(project: Project, words: readonly (number | undefined)[]): UnitWords {
  const image = parseConfigImage((param) => words[param]);
  const wordOf = ({ group, station }: ModuleAddress) => (group === undefined || station === undefined ? undefined : (group << 8) | station);
  const byAddress = new Map(project.modules.map((module) => [wordOf(module.address), module]));
  return unitWordsOfImage(image, image.comlistStructures, (word) => byAddress.get(word));
}

/**
 * Where the unit's own words the project carries would make a write differ from one of the
 * project alone: module addresses, then the unit's own settings and fire cells.
 */
function carriedSubjects(project: Project, t: Translate): string[] {
  const withWords = compileProject(project);
  const without = compileProject({ ...project, unitWords: undefined });
  const entries = (words: readonly (number | undefined)[]) => parseConfigImage((param) => words[param]).comlistStructures;
  const ours = entries(without);
  const addresses = new Set<number>();
  let unitWide = [66, 67, 69, 70].some((param) => withWords[param] !== without[param]) || withWords.slice(256, 288).some((word, i) => i !== 6 && i !== 7 && word !== without[256 + i]);
  entries(withWords).forEach((entry, i) => {
    if (entry.words!.every((word, k) => word === ours[i].words![k])) return;
    if ("zelkAddrParam" in entry) addresses.add(entry.zelkAddrParam);
    else unitWide = true;
  });
  return [
    ...[...addresses].sort((a, b) => a - b).map((word) => formatModuleAddress(addressOfWord(word))),
    ...(unitWide ? [t("smoke_configurator.transfer.note.unit_wide")] : []),
  ];
}

/** The CFG text that writes the project into the central unit. */
export const centralCfgText = (project: Project): string => writeCfgText(compileProject(project), "smokeConfig");
