import { describe, expect, it } from "vitest";
import { formatModuleAddress } from "../project/address";
import { newFireCell, newProject } from "../project/defaults";
import { newModule, nextFreeAddress } from "../project/modules";
import { weekdays, type DamperModule, type IoModule, type Project, type SupportedProductId } from "../project/project";
import { testTranslate as t } from "../project/testTranslate";
import { compileProject } from "./compileProject";
import { configChecksum } from "./checksum";
import { parseConfigImage } from "./parseConfigImage";

/** A small deterministic generator, so a failing project can be rebuilt from its seed. */
function random(seed: number) {
  let state = seed;
  const next = () => ((state = (state * 1103515245 + 12345) & 0x7fffffff) / 0x80000000);
  return {
    int: (from: number, to: number) => from + Math.floor(next() * (to - from + 1)),
    pick: <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)],
    chance: (p: number) => next() < p,
  };
}

const products: SupportedProductId[] = ["GZ5-1_004", "GZ5-0_004", "GV8", "W38", "W63", "P49"];

function generateProject(seed: number): Project {
  const r = random(seed);
  const project = newProject();
  project.settings = {
    projectName: r.pick(["", "Hall", "Garage Åby", "A very long project name"]),
    watchdogTimeout: r.int(7, 63),
    pin: String(r.int(0, 9999)).padStart(4, "0"),
    language: r.pick(["English", "Swedish"] as const),
    do4: { fire: r.chance(0.5), functionTest: r.chance(0.5), nightMode: r.chance(0.5), sumAlarm: r.chance(0.5) },
  };
  const fireCellCount = r.int(1, 6);
  project.fireCells = Array.from({ length: fireCellCount }, (_, i) => {
    const cell = newFireCell(i + 1);
    if (r.chance(0.3)) return { ...cell, functionTestSettings: { option: "modbus_input" as const } };
    const days = weekdays.filter(() => r.chance(0.5));
    return {
      ...cell,
      functionTestSettings: {
        option: "weekly_schedule" as const,
        selectedDays: days.length > 0 ? days : ["monday" as const],
        selectedTime: `${String(r.int(0, 23)).padStart(2, "0")}:${String(r.int(0, 59)).padStart(2, "0")}`,
      },
    };
  });
  const cellIds = project.fireCells.map(({ id }) => id);
  for (let i = r.int(0, 12); i > 0; i -= 1) {
    const product = r.pick(products);
    const fireCells = cellIds.filter(() => r.chance(0.4));
    const module = newModule(t, product, nextFreeAddress(product, project.modules), fireCells.length > 0 ? fireCells : [1]);
    if (module.type === "Damper") {
      module.dampers.forEach((damper) => (damper.enabled = r.chance(0.7)));
      module.alarm = { ...module.alarm, enabled: r.chance(0.5), name: r.pick(["", "Smoke"]) };
    } else if (module.type === "IO") {
      module.connections = module.connections.map((connection) => {
        if (!r.chance(0.3)) return connection;
        const action = connection.type === "input" ? "Fire Alarm Input" : connection.type === "selectable" ? r.pick(["Fire Alarm Input", "Fire Alarm Output"] as const) : "Fire Alarm Output";
        return { ...connection, action, name: r.pick(["", "Fan"]), associatedFirecellIds: [r.pick(cellIds)] } as typeof connection;
      });
    }
    project.modules.push(module);
  }
  return project;
}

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

    const exercises = image.comlistStructures.filter((entry) => entry.type === "exercise");
    expect(exercises.map((entry) => [entry.fireCell, entry.name])).toEqual(project.fireCells.map((c) => [c.id, c.name]));
    exercises.forEach((entry, i) => {
      const test = project.fireCells[i].functionTestSettings;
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
