import { describe, expect, it } from "vitest";
import { newFireCell, newProject } from "./defaults";
import { ioConnectionTemplates } from "./ioConnectionTemplates";
import {
  ensureFireCells,
  fireCellsInUse,
  newModule,
  nextFreeAddress,
  projectTotals,
} from "./modules";
import { offeredDamperProducts, offeredIoProducts } from "./productLists";
import { projectSchema, type DamperModule, type Project, type ProjectModule, type SupportedProductId } from "./project";
import { testTranslate as t } from "./testTranslate";

const at = (group: number, station: number) => ({ group, station });
const modulesAt = (product: SupportedProductId, addresses: { group: number; station: number }[]): ProjectModule[] =>
  addresses.map((address) => newModule(t, product, address));
const stations = (group: number, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => at(group, from + i));

describe("nextFreeAddress", () => {
  it.each<[string, SupportedProductId, ProjectModule[], { group?: number; station?: number }]>([
    ["an I/O module counts down in group 0", "W38", [], at(0, 59)],
    ["past used stations", "GV8", modulesAt("GZ5-1_004", [at(0, 59), at(0, 58)]), at(0, 57)],
    ["a damper module takes the lowest free station", "GZ5-1_004", modulesAt("GV8", [at(0, 1), at(0, 3)]), at(0, 2)],
    ["group 0 full: a group-0 product gets no station", "W63", modulesAt("GZ5-1_004", stations(0, 1, 59)), { group: 0 }],
    ["group 0 full: GV8 goes to 61:01", "GV8", modulesAt("GZ5-1_004", stations(0, 1, 59)), at(61, 1)],
    [
      "dampers go on to group 62",
      "GZ5-0_004",
      modulesAt("GZ5-1_004", [...stations(0, 1, 59), ...stations(61, 1, 59), at(62, 1)]),
      at(62, 2),
    ],
    [
      "everything used",
      "P49",
      modulesAt("GZ5-1_004", [0, 61, 62, 63].flatMap((group) => stations(group, 1, 59))),
      {},
    ],
  ])("%s", (_name, product, modules, address) => {
    expect(nextFreeAddress(product, modules)).toEqual(address);
  });
});

describe("connection templates", () => {
  const shape = (product: Parameters<typeof ioConnectionTemplates>[0]) =>
    ioConnectionTemplates(product).map(({ id: _id, ...connection }) => connection);

  it("gives a P49 its relays on bits 4 to 7 before its selectable channels", () => {
    const blank = { name: "", action: "", associatedFirecellIds: [] };
    expect(shape("P49")).toEqual([
      ...[1, 2, 3, 4].map((p) => ({ type: "relay", position: p, ...blank, outputParameter: 8, outputBit: p + 3 })),
      ...[1, 2, 3, 4].map((p) => ({
        type: "selectable", position: p, ...blank, inputParameter: 9, inputBit: p - 1, outputParameter: 8, outputBit: p - 1,
      })),
    ]);
  });

  it("spreads the 64 W38 channels over parameters 11 down to 8", () => {
    const w38 = shape("W38");
    expect(w38).toHaveLength(64);
    expect(w38.map((c) => [c.position, "inputParameter" in c && c.inputParameter, "outputBit" in c && c.outputBit])
      .filter(([position]) => [1, 16, 17, 48, 49, 64].includes(position as number))).toEqual([
      [1, 11, 0], [16, 11, 15], [17, 10, 0], [48, 9, 15], [49, 8, 0], [64, 8, 15],
    ]);
  });

  it("gives a W63 outputs then inputs", () => {
    const w63 = shape("W63");
    expect(w63.map((c) => c.type).join(",")).toBe(["output,".repeat(7), "input,".repeat(13), "input"].join(""));
    expect(w63[7]).toMatchObject({ type: "input", position: 1, inputParameter: 9, inputBit: 0 });
    expect(w63[6]).toMatchObject({ type: "output", position: 7, outputParameter: 8, outputBit: 6 });
  });

  it("gives every connection its own fire-cell list", () => {
    const [first, second] = ioConnectionTemplates("GV8");
    first.associatedFirecellIds.push(1);
    expect(second.associatedFirecellIds).toEqual([]);
  });

  it("gives every connection its own id", () => {
    const ids = ioConnectionTemplates("W38").map(({ id }) => id);
    expect(new Set(ids).size).toBe(64);
    expect(ids[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("newModule", () => {
  it("names and enables the dampers of a damper module", () => {
    const module = newModule(t, "GZ5-0_004", at(0, 7), [2, 3], "m1") as DamperModule;
    expect(module).toMatchObject({
      id: "m1",
      type: "Damper",
      productId: "GZ5-0_004",
      dampers: [
        { name: "00:07 Damper 1", enabled: true },
        { name: "00:07 Damper 2", enabled: true },
      ],
      alarm: { name: "", enabled: false },
      associatedFirecells: [2, 3],
    });
    expect((newModule(t, "GZ5-1_004", { station: 4 }) as DamperModule).dampers.map((d) => d.name)).toEqual(["--:04 Damper 1"]);
    expect((newModule(t, "GZ5-1_004", at(0, 1)) as DamperModule).associatedFirecells).toEqual([1]);
  });

  it("refuses a product the configurator does not hold", () => {
    expect(() => newModule(t, "GZ6-1", at(0, 1))).toThrow("GZ6-1");
  });
});

describe("fire cells", () => {
  const cells = (ids: number[]) => ids.map(newFireCell);

  it.each([
    [[1, 2, 3], 12, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]],
    [[1, 2, 3], 2, [1, 2, 3]],
    [[], 1, [1]],
    [[], 3, [1, 2, 3]],
    [[5], 3, [3, 5]],
    [[1, 2], 2, [1, 2]],
    [[1, 3], 2, [1, 2, 3]],
    [[1, 3], 4, [1, 3, 4]],
    [[1, 3], 6, [1, 3, 4, 5, 6]],
    [[3, 1], 2, [1, 2, 3]],
  ])("ensureFireCells(%j, %i) gives %j", (ids, n, expected) => {
    expect(ensureFireCells(cells(ids), n).map(({ id }) => id)).toEqual(expected);
  });

  // Lists as reopened SCP files, read images and older stored projects give them.
  const lists = [[1, 3], [2, 5, 9], [3, 1], [4], [1, 3, 3], [2, 2, 7]];
  const choices = [[2], [3], [4], [1, 2], [2, 4], [9], [8, 12], []];
  it.each(lists.flatMap((ids) => choices.map((chosen) => [ids, chosen] as const)))("ensureFireCells(%j, %j) holds every chosen id once", (ids, chosen) => {
    const before = cells(ids).map((cell, i) => ({ ...cell, name: `Kept ${i}` }));
    const result = ensureFireCells(before, chosen);
    const resultIds = result.map(({ id }) => id);
    expect(resultIds).toEqual([...new Set(resultIds)].sort((a, b) => a - b));
    for (const id of [...ids, ...chosen]) expect(resultIds).toContain(id);
    // Fire cells already there stay as they were (the first of a repeated id); new ones are new fire cells.
    for (const cell of result) {
      const first = before.find(({ id }) => id === cell.id);
      expect(cell).toEqual(first ?? newFireCell(cell.id));
    }
  });

  it("counts only fire cells that damper modules name", () => {
    const project: Project = {
      ...newProject(),
      fireCells: cells([1, 2, 3, 4]),
      modules: [
        newModule(t, "GZ5-0_004", at(0, 1), [3, 1]),
        newModule(t, "GZ5-1_004", at(0, 2), [3]),
        newModule(t, "GV8", at(0, 59)),
      ],
    };
    expect(fireCellsInUse(project).map(({ id }) => id)).toEqual([1, 3]);
  });
});

describe("projectTotals", () => {
  it("counts dampers, alarm points, modules per product and fire cells", () => {
    const withAlarm = newModule(t, "GZ5-0_004", at(0, 1), [1, 2]) as DamperModule;
    withAlarm.alarm.enabled = true;
    withAlarm.dampers[1].enabled = false;
    const project: Project = {
      ...newProject(),
      modules: [
        withAlarm,
        newModule(t, "GZ5-1_004", at(0, 2), [2, 4]),
        newModule(t, "GV8", at(0, 59)),
        newModule(t, "GV8", at(0, 58)),
        { id: "u", type: "unknownIo", address: at(0, 57), productId: ["GV8", "P49"], connections: [] },
      ],
    };
    expect(projectTotals(project)).toEqual({
      activeDampers: 2,
      activeAlarms: 1,
      damperModulesPerProduct: { "GZ5-0_004": 1, "GZ5-1_004": 1 },
      ioModulesPerProduct: { GV8: 2, unknown: 1 },
      damperModules: 2,
      ioModules: 3,
      fireCells: 3,
    });
  });
});

describe("project schema", () => {
  it("accepts projects built by the helpers", () => {
    const project: Project = {
      ...newProject(),
      fireCells: [newFireCell(1), { id: 2, name: "x", functionTestSettings: { option: "modbus_input" } }],
      modules: [newModule(t, "GZ5-0_004", at(0, 1)), newModule(t, "P49", {}), newModule(t, "W38", at(0, 59))],
    };
    expect(projectSchema.parse(JSON.parse(JSON.stringify(project)))).toEqual(project);
  });

  it.each<[string, (p: Project) => void]>([
    ["a fire cell 0", (p) => p.fireCells.push({ ...newFireCell(1), id: 0 })],
    ["a time without a leading zero", (p) => p.fireCells.push({ ...newFireCell(1), functionTestSettings: { option: "weekly_schedule", selectedDays: [], selectedTime: "9:30" } })],
    ["an unknown weekday", (p) => p.fireCells.push({ ...newFireCell(1), functionTestSettings: { option: "weekly_schedule", selectedDays: ["someday" as "monday"], selectedTime: "09:30" } })],
    ["a watchdog of 64", (p) => (p.settings.watchdogTimeout = 64)],
    ["another language", (p) => (p.settings.language = "German" as "English")],
    ["an output action on an input", (p) => {
      const module = newModule(t, "W63", at(0, 1));
      if (module.type === "IO") module.connections[8] = { ...module.connections[8], action: "Fire Alarm Output" } as never;
      p.modules.push(module);
    }],
    ["a damper module of an unsupported product", (p) => p.modules.push({ ...(newModule(t, "GZ5-1_004", at(0, 1)) as DamperModule), productId: "GZ6-1" as "GZ5-1_004" })],
  ])("refuses %s", (_name, spoil) => {
    const project = newProject();
    spoil(project);
    expect(projectSchema.safeParse(project).success).toBe(false);
  });

  it("offers released products, or all", () => {
    expect(offeredDamperProducts(false)).toEqual(["GZ5-1_004", "GZ5-0_004"]);
    expect(offeredIoProducts(true)).toEqual(["GV8", "W38", "W63", "P49"]);
  });
});
