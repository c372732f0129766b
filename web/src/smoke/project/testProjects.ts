import { newFireCell, newProject } from "./defaults";
import { newModule, nextFreeAddress } from "./modules";
import { weekdays, type Project, type SupportedProductId } from "./project";
import { testTranslate as t } from "./testTranslate";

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

/** A valid project built from the seed. */
export function generateProject(seed: number): Project {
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
      // Channels go into fire cells that damper modules name, as the project check wants.
      const damperCells = [...new Set(project.modules.flatMap((m) => (m.type === "Damper" ? m.associatedFirecells : [])))];
      module.connections = module.connections.map((connection) => {
        if (damperCells.length === 0 || !r.chance(0.3)) return connection;
        const action = connection.type === "input" ? "Fire Alarm Input" : connection.type === "selectable" ? r.pick(["Fire Alarm Input", "Fire Alarm Output"] as const) : "Fire Alarm Output";
        return { ...connection, action, name: r.pick(["", "Fan"]), associatedFirecellIds: [r.pick(damperCells)] } as typeof connection;
      });
    }
    project.modules.push(module);
  }
  return project;
}

