import { describe, expect, it } from "vitest";
import { newFireCell, newProject } from "../project/defaults";
import { newModule } from "../project/modules";
import type { DamperModule, IoConnection, IoModule, Project } from "../project/project";
import { testTranslate as t } from "../project/testTranslate";
import {
  addModules,
  changeDamperProduct,
  changeIoProduct,
  ioSectionTitle,
  setModuleFireCells,
  setPartEnabled,
  setPartName,
  trimPartName,
  withTrimmedDamperNames,
} from "./editing";

const withModules = (count: number): Project => ({
  ...newProject(),
  fireCells: [newFireCell(1)],
  modules: Array.from({ length: count }, (_, i) => newModule(t, "GZ5-1_004", { group: [0, 61, 62, 63][Math.floor(i / 59)], station: (i % 59) + 1 })),
});

describe("addModules", () => {
  it.each([
    [233, 5, { ok: false, key: "add_module.error.quantity_left", qty: 3 }],
    [236, 1, { ok: false, key: "add_module.error.reached_max" }],
  ])("with %i modules refuses %i more", (count, quantity, result) => {
    expect(addModules(t, withModules(count), "GV8", quantity)).toEqual(result);
  });

  it("adds up to the limit", () => {
    const result = addModules(t, withModules(233), "GV8", 3);
    expect(result.ok && result.project.modules).toHaveLength(236);
  });

  it("places I/O modules from station 59 down and dampers from the lowest free station", () => {
    const project: Project = { ...newProject(), modules: [newModule(t, "GZ5-1_004", { group: 0, station: 2 }, [])] };
    const result = addModules(t, project, "W38", 1);
    if (!result.ok) throw new Error(result.key);
    const withDamper = addModules(t, result.project, "GZ5-0_004", 2);
    if (!withDamper.ok) throw new Error(withDamper.key);
    expect(withDamper.project.modules.map(({ productId, address }) => [productId, address.group, address.station])).toEqual([
      ["GZ5-1_004", 0, 2],
      ["W38", 0, 59],
      ["GZ5-0_004", 0, 1],
      ["GZ5-0_004", 0, 3],
    ]);
    expect(withDamper.added).toEqual(withDamper.project.modules.slice(2).map(({ id }) => id));
  });

  it("creates fire cell 1 in a project without and gives new modules the last damper module's fire cells", () => {
    const first = addModules(t, newProject(), "GZ5-1_004", 1);
    if (!first.ok) throw new Error(first.key);
    expect(first.project.fireCells.map(({ id }) => id)).toEqual([1]);
    expect((first.project.modules[0] as DamperModule).associatedFirecells).toEqual([1]);
    const project = setModuleFireCells(first.project, first.project.modules[0] as DamperModule, [2, 3]);
    const second = addModules(t, project, "GZ5-0_004", 1);
    if (!second.ok) throw new Error(second.key);
    expect((second.project.modules[1] as DamperModule).associatedFirecells).toEqual([2, 3]);
  });
});

describe("product changes", () => {
  it("keeps the first dampers and adds missing ones named", () => {
    const one = newModule(t, "GZ5-1_004", { group: 0, station: 4 }) as DamperModule;
    one.dampers[0] = { ...one.dampers[0], name: "Mine", enabled: false };
    const two = changeDamperProduct(t, one, "GZ5-0_004");
    expect(two.dampers).toMatchObject([{ name: "Mine", enabled: false }, { name: "00:04 Damper 2", enabled: true }]);
    expect(changeDamperProduct(t, two, "GZ5-1_004").dampers).toEqual([two.dampers[0]]);
  });

  it("passes the selectable channels of a P49 to a GV8 and drops the relays", () => {
    const p49 = newModule(t, "P49", { group: 0, station: 9 }) as IoModule;
    const set = (c: IoConnection, i: number): IoConnection =>
      (c.type === "relay"
        ? { ...c, name: `R${i}`, action: "Fire Alarm Output", associatedFirecellIds: [1] }
        : c.position === 1
          ? { ...c, name: "In", action: "Fire Alarm Input", associatedFirecellIds: [2] }
          : c.position === 2
            ? { ...c, name: "Out", action: "Fire Alarm Output", associatedFirecellIds: [3] }
            : c.position === 3
              ? { ...c, name: "Named" }
              : c) as IoConnection;
    const gv8 = changeIoProduct({ ...p49, connections: p49.connections.map(set) }, "GV8");
    expect(gv8).toMatchObject({ id: p49.id, type: "IO", productId: "GV8", address: p49.address });
    expect(gv8.connections.map(({ type, position, name, action, associatedFirecellIds }) => [type, position, name, action, associatedFirecellIds])).toEqual([
      ["selectable", 1, "In", "Fire Alarm Input", [2]],
      ["selectable", 2, "Out", "Fire Alarm Output", [3]],
      ["selectable", 3, "Named", "", []],
      ["selectable", 4, "", "", []],
    ]);
  });

  it("passes a W63's outputs and inputs to a GV8 by parameter and bit, and decides an undecided module", () => {
    const w63 = newModule(t, "W63", { group: 0, station: 9 }) as IoModule;
    w63.connections = w63.connections.map((c) =>
      (c.type === "output" && c.position === 2 ? { ...c, action: "Fire Alarm Output", associatedFirecellIds: [1] } :
      c.type === "input" && c.position === 3 ? { ...c, action: "Fire Alarm Input", name: "Door" } : c) as IoConnection,
    );
    const undecided = { ...w63, type: "unknownIo" as const, productId: ["GV8" as const, "W63" as const] };
    const gv8 = changeIoProduct(undecided, "GV8");
    expect(gv8.type).toBe("IO");
    expect(gv8.connections.map((c) => c.action)).toEqual(["", "Fire Alarm Output", "Fire Alarm Input", ""]);
    expect(gv8.connections[2].name).toBe("Door");
  });
});

describe("damper and alarm fields", () => {
  const module = () => newModule(t, "GZ5-0_004", { group: 0, station: 7 }) as DamperModule;

  it("empties a damper's name when unticked and names it by its current address when ticked", () => {
    const off = setPartEnabled(t, module(), { kind: "damper", index: 1 }, false);
    expect(off.dampers[1]).toMatchObject({ name: "", enabled: false });
    const moved = { ...off, address: { group: 61, station: 3 } };
    expect(setPartEnabled(t, moved, { kind: "damper", index: 1 }, true).dampers[1]).toMatchObject({ name: "61:03 Damper 2", enabled: true });
  });

  it("ticks an alarm point by typing and unticks it by deleting the name", () => {
    const typed = setPartName(t, module(), { kind: "alarm" }, "Smoke ");
    expect(typed).toMatchObject({ toggled: false, module: { alarm: { name: "Smoke ", enabled: true } } });
    expect(setPartName(t, typed.module, { kind: "alarm" }, "").module.alarm).toMatchObject({ name: "", enabled: false });
  });

  it.each([
    [" ", true, { name: "", enabled: false }, { name: "", enabled: false }],
    ["  Hall  ", false, { name: "  Hall  ", enabled: true }, { name: "Hall", enabled: true }],
    ["Room 1 ", false, { name: "Room 1 ", enabled: true }, { name: "Room 1", enabled: true }],
    // The central unit keeps 15 characters of a name.
    ["12345678901234567890", false, { name: "123456789012345", enabled: true }, { name: "123456789012345", enabled: true }],
    ["   ", false, { name: "   ", enabled: true }, { name: "", enabled: false }],
    ["Room\u00011\u001f", false, { name: "Room1", enabled: true }, { name: "Room1", enabled: true }],
  ])("takes %j into damper 1 as typed and trims it when the field is left", (value, toggled, typed, left) => {
    const ref = { kind: "damper", index: 0 } as const;
    const result = setPartName(t, module(), ref, value);
    expect(result.toggled).toBe(toggled);
    expect(result.module.dampers[0]).toMatchObject(typed);
    expect(trimPartName(result.module, ref).dampers[0]).toMatchObject(left);
  });

  it("keeps the blanks of an alarm point's name", () => {
    const typed = setPartName(t, module(), { kind: "alarm" }, " Hall ").module;
    expect(trimPartName(typed, { kind: "alarm" }).alarm.name).toBe(" Hall ");
  });

  it("toggles an unticked alarm point on with its default name by a blank", () => {
    expect(setPartName(t, module(), { kind: "alarm" }, " ").module.alarm).toMatchObject({ name: "00:07 Alarm", enabled: true });
  });
});

describe("fire cells and titles", () => {
  it("creates fire cells up to the highest chosen", () => {
    const project: Project = { ...newProject(), fireCells: [1, 2, 3].map(newFireCell), modules: [newModule(t, "GZ5-1_004", { group: 0, station: 1 })] };
    const updated = setModuleFireCells(project, project.modules[0] as DamperModule, [2, 12]);
    expect(updated.fireCells.map(({ id }) => id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect((updated.modules[0] as DamperModule).associatedFirecells).toEqual([2, 12]);
  });

  it("creates a chosen fire cell that falls in a gap of the list, and every other chosen one", () => {
    const project: Project = { ...newProject(), fireCells: [1, 3].map(newFireCell), modules: [newModule(t, "GZ5-1_004", { group: 0, station: 1 })] };
    const updated = setModuleFireCells(project, project.modules[0] as DamperModule, [2, 5]);
    expect(updated.fireCells.map(({ id }) => id)).toEqual([1, 2, 3, 4, 5]);
  });

  it("adds modules to a list whose ids repeat with each id once", () => {
    const project: Project = { ...newProject(), fireCells: [1, 3, 3].map(newFireCell) };
    const added = addModules(t, project, "GZ5-1_004", 1);
    expect(added.ok && added.project.fireCells.map(({ id }) => id)).toEqual([1, 3]);
  });

  it("trims every damper name for saving and leaves a project without blanks as it is", () => {
    const damper = newModule(t, "GZ5-0_004", { group: 0, station: 1 }) as DamperModule;
    const padded: Project = {
      ...newProject(),
      modules: [{ ...damper, dampers: [{ ...damper.dampers[0], name: " Room 1 " }, { ...damper.dampers[1], name: "  " }], alarm: { ...damper.alarm, name: " A ", enabled: true } }],
    };
    const trimmed = withTrimmedDamperNames(padded).modules[0] as DamperModule;
    expect(trimmed.dampers.map(({ name, enabled }) => [name, enabled])).toEqual([["Room 1", true], ["", false]]);
    expect(trimmed.alarm.name).toBe(" A ");
    const plain = withTrimmedDamperNames(padded);
    expect(withTrimmedDamperNames(plain)).toBe(plain);
  });

  it.each([
    ["GV8", 1, "Input/Output (1/4)"],
    ["W63", 2, "Input (0/14) Output (2/7)"],
    ["P49", 0, "Input/Output (0/4) Relay (0/4)"],
  ] as const)("titles a %s with %i functions set as %s", (product, set, title) => {
    const module = newModule(t, product, { group: 0, station: 1 }) as IoModule;
    const connections = module.connections.map((c, i) => (i < set ? { ...c, action: "Fire Alarm Output" as const } : c)) as IoConnection[];
    const english = (key: string) => ({ "smoke_configurator.io_connections.selectable": "Input/Output", "smoke_configurator.io_connections.input": "Input", "smoke_configurator.io_connections.output": "Output", "smoke_configurator.io_connections.relay": "Relay" })[key] ?? key;
    expect(ioSectionTitle(english, connections)).toBe(title);
  });
});
