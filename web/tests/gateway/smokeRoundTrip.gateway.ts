// A smoke project written into the simulated central unit through the real
// gateway, and read back as the configurator reads it.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { prepareCentralWrite, readProjectFromCentral } from "../../src/smoke/centralTransfer";
import { configChecksum } from "../../src/smoke/image/checksum";
import { compileProject } from "../../src/smoke/image/compileProject";
import { newFireCell, newProject } from "../../src/smoke/project/defaults";
import { newModule } from "../../src/smoke/project/modules";
import type { Project, ProjectModule } from "../../src/smoke/project/project";
import { testTranslate as t } from "../../src/smoke/project/testTranslate";
import { startGateway, type Gateway } from "./gatewayProcesses";

let gateway: Gateway | undefined;

beforeAll(async () => {
  gateway = await startGateway({ central: { ident_text: "NQ8 V2.10" } });
}, 60_000);

afterAll(() => gateway?.stop());

function project(): Project {
  const built = newProject();
  built.settings = { ...built.settings, projectName: "Hall B", pin: "4321", watchdogTimeout: 45, language: "English" };
  built.settings.do4 = { fire: true, functionTest: false, nightMode: true, sumAlarm: false };
  built.fireCells = [newFireCell(1), { ...newFireCell(2), name: "Stairs" }];
  const first = newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1, 2]);
  const second = newModule(t, "GZ5-0_004", { group: 0, station: 7 }, [2]);
  if (first.type === "Damper") first.alarm = { ...first.alarm, name: "Alarm 1", enabled: true };
  built.modules = [first, second];
  return built;
}

// Ids are made anew on reading.
const withoutIds = (module: ProjectModule) => {
  const { id: _id, ...rest } = module;
  return rest.type === "Damper"
    ? {
        ...rest,
        dampers: rest.dampers.map(({ name, enabled }) => ({ name, enabled })),
        alarm: { name: rest.alarm.name, enabled: rest.alarm.enabled },
      }
    : rest;
};

describe("a smoke project through the real gateway", () => {
  it("is written to the central unit and read back with the same modules, fire cells and settings", async () => {
    const bus = gateway!.bus;
    const written = project();
    const cfgText = (await prepareCentralWrite(bus, written, t)).cfgText;
    const [, upload] = bus.uploadCfg("central", cfgText, () => {});
    expect(await upload).toBe("completed");

    const read = await readProjectFromCentral(bus, t);
    if (read.state !== "success") throw new Error(`reading failed: ${JSON.stringify(read)}`);
    expect(read.notes).toEqual([]);
    expect(read.project.settings).toEqual(written.settings);
    expect(read.project.fireCells).toEqual(written.fireCells);
    expect(read.project.modules.map(withoutIds)).toEqual(written.modules.map(withoutIds));
  }, 60_000);

  it("read back and written again, leaves the unit's own values that the project does not hold", async () => {
    const bus = gateway!.bus;
    const [, first] = bus.uploadCfg("central", (await prepareCentralWrite(bus, project(), t)).cfgText, () => {});
    expect(await first).toBe("completed");
    // The unit's own menu sets a setpoint and the exercise interval, and its checksum anew.
    const image = compileProject(project());
    const setpoint = image.indexOf(0xda01, 288) + 3;
    const unitWords = image.map((word, param) => (param === setpoint ? 500 : param === 70 ? 9 : word));
    const checksum = configChecksum(unitWords);
    const changes: [number, number][] = [[setpoint, 500], [70, 9], [262, checksum >>> 16], [263, checksum & 0xffff]];
    for (const [param, value] of changes) expect(await bus.setParameter("central", "eeprom", param, value)).toMatchObject({ type: "ok" });

    const read = await readProjectFromCentral(bus, t);
    if (read.state !== "success") throw new Error(`reading failed: ${JSON.stringify(read)}`);
    expect(read.notes).toEqual([]);
    const [, again] = bus.uploadCfg("central", (await prepareCentralWrite(bus, read.project, t)).cfgText, () => {});
    expect(await again).toBe("completed");
    for (const [param, value] of changes) expect(await bus.getParameter("central", "eeprom", param)).toEqual({ type: "ok", value });
  }, 60_000);
});
