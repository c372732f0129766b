import { describe, expect, it } from "vitest";
import { formatModuleAddress } from "../project/address";
import { fireCellsInUse } from "../project/modules";
import { weekdays, type DamperModule, type IoModule } from "../project/project";
import { generateProject } from "../project/testProjects";
import { projectSchema } from "../project/project";
import { testTranslate } from "../project/testTranslate";
import { imageToProject } from "./imageToProject";
import { compileProject } from "./compileProject";
import { configChecksum } from "./checksum";
import { parseConfigImage } from "./parseConfigImage";

describe("compiling and parsing", () => {
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))("gives back project %i", (seed) => {
    const project = generateProject(seed);
    const words = compileProject(project);
    const image = parseConfigImage((param) => words[param]);

    expect(image.header).toMatchObject({
      configType: "smokeEdit",
      version: 258,
      totalSize: (words.length - 256) * 2,
      comlistOffset: 576,
      logicOffset: 0,
      pinCode: parseInt(project.settings.pin, 16),
      configChecksum: configChecksum(words),
      projectName: project.settings.projectName.slice(0, 15),
    });
    const { do4 } = project.settings;
    expect(image.extraParameters).toMatchObject({
      watchdog: project.settings.watchdogTimeout,
      do4Cfg: do4,
      language: project.settings.language,
      excerciseInterval: 5,
    });

    // The image keeps the fire cells that damper modules name.
    const kept = fireCellsInUse(project);
    const exercises = image.comlistStructures.filter((entry) => entry.type === "exercise");
    expect(exercises.map((entry) => [entry.fireCell, entry.name])).toEqual(kept.map((c) => [c.id, c.name]));
    exercises.forEach((entry, i) => {
      const test = kept[i].functionTestSettings;
      if (test.option === "modbus_input") expect(entry.weekdaysBitmap).toBe(0x80);
      else {
        expect(`${String(entry.hour).padStart(2, "0")}:${String(entry.min).padStart(2, "0")}`).toBe(test.selectedTime);
        expect(weekdays.filter((_, bit) => entry.weekdaysBitmap & (1 << bit))).toEqual(test.selectedDays);
      }
    });

    const dampers = project.modules.filter((m): m is DamperModule => m.type === "Damper");
    const expectedDaps = dampers.flatMap((m) =>
      m.associatedFirecells.map((fireCell) => ({
        fireCell,
        zelkAddr: m.address,
        dapStruct: {
          damper1: m.dampers[0].enabled, damper2: m.dampers[1]?.enabled ?? false, alarm: m.alarm.enabled,
          regulating1: false, regulating2: false,
        },
        alarmId: m.alarm.name || "Alarm",
      })),
    );
    expect(image.comlistStructures.filter((e) => e.type === "damper_alarm_point")).toMatchObject(expectedDaps);

    const ios = project.modules.filter((m): m is IoModule => m.type === "IO");
    const expectedIo = ios.flatMap((m) =>
      m.connections.filter((c) => c.action !== "").flatMap((c) =>
        c.associatedFirecellIds.map((fireCell) => {
          const input = c.action === "Fire Alarm Input" && "inputParameter" in c;
          const parameter = input ? c.inputParameter : "outputParameter" in c ? c.outputParameter : -1;
          const bit = input ? c.inputBit : "outputBit" in c ? c.outputBit : -1;
          return { type: input ? "fire_input" : "fire_output", fireCell, zelkAddr: m.address, parameter, bitmask: 1 << bit, id: c.name };
        }),
      ),
    );
    expect(image.comlistStructures.filter((e) => e.type === "fire_input" || e.type === "fire_output")).toMatchObject(expectedIo);

    const expectedTypes = Object.fromEntries(
      [...project.modules]
        .sort((a, b) => a.address.group! * 64 + a.address.station! - (b.address.group! * 64 + b.address.station!))
        .map((m) => [formatModuleAddress(m.address), m.productId as string]),
    );
    expect(image.moduleTypes).toEqual(expectedTypes);
    expect(Object.keys(image.moduleTypes!)).toEqual(Object.keys(expectedTypes));
  });
});

describe("compiling, parsing and converting back", () => {
  it.each(Array.from({ length: 20 }, (_, i) => i + 1))("rebuilds project %i", (seed) => {
    const project = generateProject(seed);
    const words = compileProject(project);
    const notes: string[] = [];
    const rebuilt = imageToProject(parseConfigImage((param) => words[param]), testTranslate, (note) => notes.push(note));
    expect(projectSchema.safeParse(rebuilt).success).toBe(true);
    expect(notes).toEqual([]);
    expect(rebuilt.settings).toEqual({ ...project.settings, projectName: project.settings.projectName.slice(0, 15) });
    expect(rebuilt.fireCells).toEqual(fireCellsInUse(project));
    const key = (m: { address: { group?: number; station?: number } }) => m.address.group! * 64 + m.address.station!;
    const sorted = [...project.modules].sort((a, b) => key(a) - key(b));
    expect(rebuilt.modules.map((m) => [m.address, m.productId])).toEqual(sorted.map((m) => [m.address, m.productId]));
    rebuilt.modules.forEach((module, i) => {
      const original = sorted[i];
      if (module.type === "Damper" && original.type === "Damper") {
        expect(module.associatedFirecells).toEqual(original.associatedFirecells);
        expect(module.dampers.map((d) => d.enabled)).toEqual(original.dampers.map((d) => d.enabled));
        expect(module.alarm.enabled).toBe(original.alarm.enabled);
      } else if (module.type === "IO" && original.type === "IO") {
        const bound = (m: typeof module) => m.connections.map((c) => [c.type, c.position, c.action, c.associatedFirecellIds]);
        expect(bound(module)).toEqual(bound(original));
      }
    });
  });
});
