// Reading a project from the central unit and preparing one for it: both check
// first that the central unit is of the one type that holds smoke projects.

import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { writeCfgText } from "../cfg/cfgText";
import type { Translate } from "../catalogue/translate";
import { compileProject } from "./image/compileProject";
import type { ConfigImage } from "./image/configImage";
import { imageToProject } from "./image/imageToProject";
import { readConfigImageLazily } from "./image/readConfigImageLazily";
import type { Project } from "./project/project";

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

/** Checks the central unit's type and compiles the project into the smoke form of CFG text. */
export async function projectCfgText(
  bus: ZelkBusConnection,
  project: Project,
  t: Translate,
): Promise<string> {
  const type = await bus.getTypeEnquiry("central");
  if (type.type === "error")
    throw new Error(t("smoke_configurator.transfer.error.early_communication_error", { error: t(`common.zelk.error.${type.error}`) }));
  if (!type.value.startsWith(centralType)) throw new Error(t("smoke_configurator.transfer.error.invalid_central_unit"));
  return centralCfgText(project);
}

/** The CFG text that writes the project into the central unit. */
export const centralCfgText = (project: Project): string => writeCfgText(compileProject(project), "smokeConfig");
