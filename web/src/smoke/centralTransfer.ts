// Reading a project from the central unit and preparing one for it: both check
// first that the central unit is of the one type that holds smoke projects.

import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { writeCfgText } from "../cfg/cfgText";
import type { Translate } from "../catalogue/translate";
import { formatModuleAddress } from "./project/address";
import { compileProject } from "./image/compileProject";
import { addressOfWord, imageStart, magic, type ConfigImage } from "./image/configImage";
import { entrySubject, imageToProject } from "./image/imageToProject";
import { ImageParseError, parseConfigImage } from "./image/parseConfigImage";
import { readConfigImageLazily } from "./image/readConfigImageLazily";
import { identityAfterWriteBegun, identityAfterWriteCompleted, identityParams, isUnitOfWords } from "./image/unitIdentity";
import { subjectText, writeEffect, type WriteEffect } from "./image/unitSettingsReset";
import { unitWordsOfImage, type UnitWords } from "./image/unitWords";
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
  /** What the write does to the unit's own settings when it carries none of them, as judged from the unit. */
  effect?: WriteEffect;
}

/** The central unit's words, each asked once and in turn; a failure to read one stops the write before it starts. */
function unitReader(bus: ZelkBusConnection, failure: (error: string) => Error) {
  const words = new Map<number, number>();
  const fetch = async (param: number) => {
    if (!words.has(param)) {
      const word = await bus.getParameter("central", "eeprom", param);
      if (word.type === "error") throw failure(word.error);
      words.set(param, word.value);
    }
    return words.get(param)!;
  };
  return { fetch, at: (param: number) => words.get(param) };
}

const configMagics: readonly number[] = [magic.smokeEdit, magic.simple];

/**
 * Checks the central unit's type and compiles the project into the smoke form of CFG text. The
 * unit's own words the project keeps go only to the unit they are of, known by its image's words.
 * A write that carries none of them says, from the unit's image read first, each of the unit's
 * own settings it gives the configurator's value, module by module; and, to another unit than
 * the one read, where that unit gets the configurator's values instead.
 */
export async function prepareCentralWrite(bus: ZelkBusConnection, project: Project, t: Translate): Promise<CentralWrite> {
  const failure = (error: string) => new Error(t("smoke_configurator.transfer.error.early_communication_error", { error: t(`common.zelk.error.${error}`) }));
  const type = await bus.getTypeEnquiry("central");
  if (type.type === "error") throw failure(type.error);
  if (!type.value.startsWith(centralType)) throw new Error(t("smoke_configurator.transfer.error.invalid_central_unit"));
  const unit = unitReader(bus, failure);
  for (const param of identityParams(project.unitWords)) await unit.fetch(param);
  const ours = isUnitOfWords(project.unitWords, unit.at);
  const carried = ours ? project : { ...project, unitWords: undefined };
  const notes: string[] = [];
  if (project.unitWords !== undefined && !ours) {
    const subjects = carriedSubjects(project, t);
    if (subjects.length > 0) notes.push(t("smoke_configurator.transfer.note.other_central_unit", { settings: subjects.join(", ") }));
  }
  const words = compileProject(carried, (note) => notes.push(t(`smoke_configurator.transfer.note.${note.name}`, note.values)));
  const cfgText = writeCfgText(words, "smokeConfig");
  if (ours) {
    // From the first word on, the unit holds one of the images this text leaves: it stays the project's.
    const unitWords = { ...writtenUnitWords(carried, words), ...identityAfterWriteBegun(project.unitWords!, cfgText) };
    return { cfgText, notes, unitWords };
  }
  const effect = await effectOnUnit(unit.fetch, words, project, notes, t);
  return { cfgText, notes, ...(effect !== undefined && { effect }) };
}

/** What the write does to the unit's own settings, read from its image, said in the notes. */
async function effectOnUnit(
  fetch: (param: number) => Promise<number>,
  words: readonly (number | undefined)[],
  project: Project,
  notes: string[],
  t: Translate,
): Promise<WriteEffect | undefined> {
  // A unit that holds no configuration has no settings of its own in one.
  if (!configMagics.includes(await fetch(imageStart))) return undefined;
  let image: ConfigImage;
  try {
    image = await readConfigImageLazily(fetch);
  } catch (error) {
    if (!(error instanceof ImageParseError)) throw error;
    notes.push(t("smoke_configurator.transfer.note.unit_unreadable", { error: error.message }));
    return undefined;
  }
  const effect = writeEffect(image, words, project);
  if (effect.damaged.length > 0) {
    notes.push(t("smoke_configurator.transfer.note.damaged_entries", { entries: effect.damaged.map((entry) => entrySubject(t, entry)).join(", ") }));
  }
  if (effect.resets.length > 0) {
    const settings = effect.resets.map(({ subject, settings: list }) =>
      t("smoke_configurator.transfer.reset.subject", {
        subject: subjectText(subject, t),
        settings: list.map(({ name, values }) => t(`smoke_configurator.transfer.reset.${name}`, values)).join(", "),
      }),
    );
    notes.push(t("smoke_configurator.transfer.note.unit_settings_reset", { settings: settings.join("; ") }));
  }
  return effect;
}

/** The project once a write of it has begun: it knows the unit by what the write leaves there. */
export const projectAfterWriteBegun = (project: Project, write: CentralWrite): Project =>
  write.unitWords === undefined ? project : { ...project, unitWords: write.unitWords };

/** The project once a write of it completed: the unit holds the written image, whatever it held before. */
export const projectAfterWriteCompleted = (project: Project, write: CentralWrite): Project =>
  write.unitWords === undefined || project.unitWords === undefined ? project : { ...project, unitWords: identityAfterWriteCompleted(project.unitWords, write.cfgText) };

/** The unit's words of a project once the unit holds these words of it. */
export function writtenUnitWords(project: Project, words: readonly (number | undefined)[]): UnitWords {
  // Which unit holds them is for the write to say: it may stop at any word.
  const { sourceWords: _, ...image } = parseConfigImage((param) => words[param]);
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
