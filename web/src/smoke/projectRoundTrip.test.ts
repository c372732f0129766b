// @vitest-environment jsdom
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { arbitraryImage } from "./image/arbitraryImage";
import { compileProject } from "./image/compileProject";
import { ImageConversionError, imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { centralCfgText } from "./centralTransfer";
import { withTrimmedDamperNames } from "./editor/editing";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { describedEditedProject, describedValidProject } from "./project/arbitraryProject";
import { newFireCell, newProject } from "./project/defaults";
import { englishTranslate as t, hasEnglishText } from "./project/englishTranslate";
import { fireCellsInUse, newModule, nextFreeAddress } from "./project/modules";
import { refusedProjectValues, weekdays, type DamperModule, type IoModule, type ModuleAddress, type Project, type ProjectModule } from "./project/project";
import { testTranslate } from "./project/testTranslate";
import { watchdogTextOf } from "./project/watchdogText";
import { readScpProject, ScpReadError } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { validateProject } from "./validateProject";
import { yieldingProperty } from "../../tests/support/yieldingProperty";

const addressKey = ({ group, station }: ModuleAddress) => (group ?? 99) * 64 + (station ?? 99);
const byAddress = (modules: readonly ProjectModule[]) => [...modules].sort((a, b) => addressKey(a.address) - addressKey(b.address));
const numbers = (list: readonly number[]) => [...new Set(list)].sort((a, b) => a - b);

/**
 * Everything of a project that a user sees or sets: the settings, the fire cells the damper
 * modules name with their function tests, and the modules in address order. Ids, which the
 * program makes, are left out, and so are fire-cell names, which no screen shows.
 */
function visibleProject(project: Project) {
  return {
    settings: project.settings,
    fireCells: fireCellsInUse(project).map(({ id, functionTestSettings: test }) => ({
      id,
      test: test.option === "modbus_input" ? test : { ...test, selectedDays: weekdays.filter((day) => test.selectedDays.includes(day)) },
    })),
    modules: byAddress(project.modules).map((module) => {
      const common = { type: module.type, productId: module.productId, address: { group: module.address.group, station: module.address.station } };
      if (module.type === "Damper")
        return {
          ...common,
          dampers: module.dampers.map(({ name, enabled }) => ({ name, enabled })),
          alarm: { name: module.alarm.name, enabled: module.alarm.enabled },
          fireCells: numbers(module.associatedFirecells),
        };
      return {
        ...common,
        connections: module.connections.map(({ type, position, name, action, associatedFirecellIds }) => ({
          type, position, name, action, fireCells: numbers(associatedFirecellIds),
        })),
      };
    }),
  };
}

/** What of that the central unit keeps: the same less the channels without a function. */
function visibleInUnit(project: Project) {
  const visible = visibleProject(project);
  return {
    ...visible,
    modules: visible.modules.map((module) =>
      "connections" in module ? { ...module, connections: module.connections.filter(({ action }) => action !== "") } : module,
    ),
  };
}

const messageKey = (key: string) => (/^(smoke_configurator|component|common)\./.test(key) ? key : `smoke_configurator.${key}`);

/**
 * What the property holds for one project and its watchdog field's text; throws at the first
 * thing that does not. Says how far the project went: refused by the check, or saved, reopened,
 * written to the central unit and read back.
 */
function checkRoundTrips(project: Project, watchdogText = watchdogTextOf(project.settings.watchdogTimeout)): "refused" | "written" {
  const refusal = validateProject(project, watchdogText);
  if (refusal !== undefined) {
    expect(hasEnglishText(messageKey(refusal.messageKey)), refusal.messageKey).toBe(true);
    return "refused";
  }
  const notes: string[] = [];
  const reopened = readScpProject(writeScpProject(project, "192.168.0.10"), t, (note) => notes.push(note));
  expect(notes).toEqual([]);
  expect(visibleProject(reopened)).toEqual(visibleProject(project));
  expect(watchdogTextOf(reopened.settings.watchdogTimeout)).toBe(watchdogText);

  // What the central unit holds once the CFG text the page uploads is written into it: the page writes damper names trimmed.
  const uploaded = withTrimmedDamperNames(project);
  const unit = unitAfterCfg(centralCfgText(uploaded));
  const imageNotes: string[] = [];
  const readBack = imageToProject(parseConfigImage((param) => unit[param]), t, (note) => imageNotes.push(note));
  expect(imageNotes).toEqual([]);
  expect(visibleInUnit(readBack)).toEqual(visibleInUnit(uploaded));
  expect(watchdogTextOf(readBack.settings.watchdogTimeout)).toBe(watchdogText);
  // The unit's configuration lists modules in the order it reads them: by address.
  expect(compileProject(readBack)).toEqual(compileProject({ ...uploaded, modules: byAddress(uploaded.modules) }));
  return "written";
}

// A few hundred projects each run, from a new seed; a failure prints its seed and path.
// ZELK_PROPERTY_RUNS asks for more when hunting by hand, ZELK_PROPERTY_SEED (with
// ZELK_PROPERTY_PATH) runs a printed failure again.
const numRuns = Number(process.env.ZELK_PROPERTY_RUNS ?? 300);
const replay = process.env.ZELK_PROPERTY_SEED === undefined ? {} : { seed: Number(process.env.ZELK_PROPERTY_SEED), path: process.env.ZELK_PROPERTY_PATH };
// ZELK_PROPERTY_NO_SHRINK reports the first failure as found, to count failing runs fast.
const runs = { numRuns, ...replay, ...(process.env.ZELK_PROPERTY_NO_SHRINK ? { endOnFailure: true } : {}) };
const timeoutMs = Math.max(600_000, numRuns * 2_000);

/** Counts what the runs of a property reached, and prints it once the property is done. */
function tally(name: string) {
  const counts = new Map<string, number>();
  return {
    count: (what: string) => counts.set(what, (counts.get(what) ?? 0) + 1),
    of: (what: string) => counts.get(what) ?? 0,
    print: () => console.log(`${name}: ${[...counts].map(([what, n]) => `${what} ${n}`).join(", ")}`),
  };
}

describe("a project that passes the check", () => {
  it("comes back equal from its SCP file and the same from the central unit; one that fails is refused with a text", async () => {
    // Mostly projects that pass the check, now and then one of any values.
    const projects = fc.oneof(
      { arbitrary: describedValidProject.map((edited) => ({ ...edited, fitted: true })), weight: 9 },
      { arbitrary: describedEditedProject.map((edited) => ({ ...edited, fitted: false })), weight: 1 },
    );
    const reached = tally("round trip");
    await fc.assert(
      yieldingProperty(projects, ({ project, watchdogText, fitted }) => {
        const outcome = checkRoundTrips(project, watchdogText);
        // The generator of passing projects keeps every rule of the check.
        if (fitted) expect(outcome, String(validateProject(project, watchdogText)?.messageKey)).toBe("written");
        reached.count(outcome);
      }),
      runs,
    );
    reached.print();
    if (replay.seed === undefined) expect(reached.of("written")).toBeGreaterThanOrEqual(0.8 * numRuns);
  }, timeoutMs);
});

/** A damper module of the project, one added at a free address when it has none. */
function someDamper(project: Project, station?: number): DamperModule {
  const found = project.modules.find((m): m is DamperModule => m.type === "Damper");
  if (found !== undefined && station === undefined) return found;
  const address = nextFreeAddress("GZ5-1_004", project.modules);
  // Its fire cell comes into use, so its function test is made one the check takes.
  const [cell] = project.fireCells;
  cell.functionTestSettings = { option: "modbus_input" };
  const added = newModule(testTranslate, "GZ5-1_004", address, [cell.id], `added-${project.modules.length}`) as DamperModule;
  project.modules.push(added);
  return added;
}

function someIo(project: Project, product: "GV8" | "W38" = "GV8"): IoModule {
  const found = project.modules.find((m): m is IoModule => m.type === "IO" && (product === "GV8" || m.productId === product));
  if (found !== undefined) return found;
  const added = newModule(testTranslate, product, nextFreeAddress(product, project.modules), [], `added-${project.modules.length}`) as IoModule;
  project.modules.push(added);
  return added;
}

const damperCellsOf = (project: Project) => new Set(project.modules.flatMap((m) => (m.type === "Damper" ? m.associatedFirecells : [])));
const cellNotIn = (cells: ReadonlySet<number>) => Array.from({ length: 255 }, (_, i) => i + 1).find((n) => !cells.has(n))!;
const setChannel = (io: IoModule, change: (c: IoModule["connections"][number]) => object) => {
  io.connections[0] = { ...io.connections[0], ...change(io.connections[0]) } as IoModule["connections"][number];
};
const fittingAction = (c: { type: string }) => (c.type === "input" || c.type === "selectable" ? "Fire Alarm Input" : "Fire Alarm Output");

// One fault each, put into a project that passes the check: the check refuses it with that text.
type Fault = [name: string, key: string, put: (project: Project) => string | void];
const faults: Fault[] = [
  ["an empty project name", "export_scp.error.project_name_must_exist", (p) => void (p.settings.projectName = "")],
  ["a project name with a sign the unit lacks", "project_settings_cfg.error.invalid_characters", (p) => void (p.settings.projectName = "Hall€")],
  ["a project name of 16 characters", "export_scp.error.name_too_long", (p) => void (p.settings.projectName = "x".repeat(16))],
  ["an empty PIN", "export_scp.error.pincode_must_exist", (p) => void (p.settings.pin = "")],
  ["a PIN with a letter", "project_settings_cfg.error.pin_format", (p) => void (p.settings.pin = "12a4")],
  ["no watchdog", "export_scp.error.watchdog_interval_must_exist", (p) => void (p.settings.watchdogTimeout = 0)],
  ["a watchdog of 6 s", "project_settings_cfg.error.timeout", (p) => void (p.settings.watchdogTimeout = 6)],
  ["a watchdog field showing 70", "project_settings_cfg.error.timeout", (p) => ((p.settings.watchdogTimeout = 7), "70")],
  ["no modules", "export_scp.error.no_modules", (p) => void (p.modules = [])],
  ["two modules with one id", "export_scp.error.repeated_module_id", (p) => {
    const damper = someDamper(p);
    someIo(p).id = damper.id;
  }],
  ["a damper module without fire cell", "export_scp.error.no_connection_module_firecell", (p) => {
    const damper = someDamper(p);
    damper.associatedFirecells = [];
    p.modules.forEach((m) => m.type !== "Damper" && m.connections.forEach((c) => ((c.associatedFirecellIds = []), (c.action = ""))));
  }],
  ["a damper module in fire cell 256", "export_scp.error.firecell_out_of_range", (p) => void someDamper(p).associatedFirecells.push(256)],
  ["a damper module in a fire cell the project lacks", "export_scp.error.missing_firecell", (p) =>
    void someDamper(p).associatedFirecells.push(cellNotIn(new Set(p.fireCells.map(({ id }) => id))))],
  ["a fire cell twice", "export_scp.error.repeated_firecell", (p) => {
    const cell = someDamper(p).associatedFirecells[0];
    p.fireCells.push(newFireCell(cell));
  }],
  ["a weekly test without days in a fire cell in use", "export_scp.error.function_test_no_days", (p) => {
    const cell = p.fireCells.find(({ id }) => id === someDamper(p).associatedFirecells[0])!;
    cell.functionTestSettings = { option: "weekly_schedule", selectedDays: [], selectedTime: "12:00" };
  }],
  ["a weekly test at 24:00 in a fire cell in use", "export_scp.error.function_test_time", (p) => {
    const cell = p.fireCells.find(({ id }) => id === someDamper(p).associatedFirecells[0])!;
    cell.functionTestSettings = { option: "weekly_schedule", selectedDays: ["monday"], selectedTime: "24:00" };
  }],
  ["a channel function the central unit does not know", "export_scp.error.unsupported_io_action", (p) => {
    const cell = someDamper(p).associatedFirecells[0];
    setChannel(someIo(p), (c) => ({ action: c.type === "output" || c.type === "relay" ? "Standby Output" : "Standby Input", associatedFirecellIds: [cell] }));
  }],
  ["a channel function without fire cell", "export_scp.error.no_connection_io_firecell", (p) => {
    someDamper(p);
    setChannel(someIo(p), (c) => ({ action: fittingAction(c), associatedFirecellIds: [] }));
  }],
  ["a channel in a fire cell no damper module names", "export_scp.error.invalid_io_firecell", (p) => {
    someDamper(p);
    const io = someIo(p);
    setChannel(io, () => ({ associatedFirecellIds: [cellNotIn(damperCellsOf(p))] }));
  }],
  ["a module at station 60", "export_scp.error.invalid_zelk_address", (p) => void (someDamper(p).address = { group: 0, station: 60 })],
  ["a module without station", "export_scp.error.invalid_zelk_address", (p) => void (someIo(p).address = { group: 0 })],
  ["two modules at one address", "export_scp.error.duplicated_zelk_address", (p) => {
    const damper = someDamper(p);
    someIo(p).address = { ...damper.address };
  }],
  ["an undecided I/O module", "export_scp.error.unknown_io_module", (p) => {
    const io = someIo(p);
    p.modules[p.modules.indexOf(io)] = { id: io.id, type: "unknownIo", address: io.address, productId: ["GV8", "P49"], connections: [] };
    p.modules.forEach((m) => m.type !== "Damper" && m.connections.forEach((c) => c.associatedFirecellIds.length > 0 || (c.action = "")));
  }],
  ["a W38 in group 61", "export_scp.error.group_must_be0", (p) => {
    const taken = new Set(p.modules.map(({ address }) => `${address.group}:${address.station}`));
    const station = Array.from({ length: 59 }, (_, i) => i + 1).find((n) => !taken.has(`61:${n}`))!;
    p.modules.push({ ...(newModule(testTranslate, "W38", { group: 61, station }, [], "w38-61") as IoModule) });
  }],
  ["a damper switched on without a name", "export_scp.error.damper_name_missing", (p) => {
    const damper = someDamper(p);
    damper.dampers[0] = { ...damper.dampers[0], name: "", enabled: true };
  }],
  ["a damper switched off with a name", "export_scp.error.name_switched_off", (p) => {
    const damper = someDamper(p);
    damper.dampers[0] = { ...damper.dampers[0], name: "Hall", enabled: false };
  }],
  ["two dampers with one name", "export_scp.error.damper_name_unique", (p) => {
    const first = someDamper(p);
    const second = someDamper(p, 0);
    first.dampers[0] = { ...first.dampers[0], name: "Same", enabled: true };
    second.dampers[0] = { ...second.dampers[0], name: "Same", enabled: true };
  }],
  ["two alarm points with one name", "export_scp.error.alarm_name_unique", (p) => {
    const first = someDamper(p);
    const second = someDamper(p, 0);
    first.alarm = { ...first.alarm, name: "Smoke", enabled: true };
    second.alarm = { ...second.alarm, name: "Smoke", enabled: true };
  }],
  ["a damper named with the language mark", "export_scp.error.name_language_mark", (p) => {
    const damper = someDamper(p);
    damper.dampers[0] = { ...damper.dampers[0], name: "A{$SVE}B", enabled: true };
  }],
  ["an alarm point named with 16 characters", "export_scp.error.name_too_long", (p) => {
    const damper = someDamper(p);
    damper.alarm = { ...damper.alarm, name: "y".repeat(16), enabled: true };
  }],
  ["a channel named beyond Latin-1", "export_scp.error.name_characters", (p) => setChannel(someIo(p), () => ({ name: "Ā" }))],
];

describe("a project with one fault", () => {
  it("is refused by the check with the text of that fault", async () => {
    const reached = tally("refusals");
    await fc.assert(
      yieldingProperty(describedValidProject, fc.constantFrom(...faults), ({ project }, [name, key, put]) => {
        const faulty = structuredClone(project);
        const watchdogText = put(faulty) ?? watchdogTextOf(faulty.settings.watchdogTimeout);
        expect(validateProject(faulty, watchdogText)?.messageKey, name).toBe(key);
        expect(hasEnglishText(messageKey(key)), key).toBe(true);
        reached.count(name);
      }),
      runs,
    );
    reached.print();
  }, timeoutMs);
});

/** A project that passes the check: a damper module in fire cell 1, and a channel of an I/O module in it. */
function hall(): Project {
  const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1], "damper-1") as DamperModule;
  const io = newModule(testTranslate, "GV8", { group: 0, station: 59 }, [], "io-1") as IoModule;
  io.connections[1] = { ...io.connections[1], name: "Button", action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
  return {
    ...newProject(),
    settings: { ...newProject().settings, projectName: "Hall" },
    fireCells: [newFireCell(1), newFireCell(2)],
    modules: [damper, io],
  };
}

const damperOf = (project: Project) => project.modules[0] as DamperModule;
const ioOf = (project: Project) => project.modules[1] as IoModule;
const changed = (change: (project: Project) => void) => () => {
  const project = hall();
  change(project);
  return project;
};

// Each row a counterexample the property found, as it is now: refused with the text of that key,
// or kept on both roads.
const counterexamples: [string, () => Project, string | "kept"][] = [
  ["a channel function that the central unit does not know", changed((p) => (ioOf(p).connections[1].action = "Standby Input")), "export_scp.error.unsupported_io_action"],
  // A unit's own byte outside its code page reads as that character and goes back as that byte.
  ["a fire cell named by a unit with a C1 byte", changed((p) => (p.fireCells[0].name = "Caf\u0082")), "kept"],
  ["a fire cell without days that no damper module names", changed((p) => (p.fireCells[1].functionTestSettings = { option: "weekly_schedule", selectedDays: [], selectedTime: "12:00" })), "kept"],
  ["a damper module in fire cell 0", changed((p) => {
    p.fireCells.push(newFireCell(0));
    damperOf(p).associatedFirecells = [0];
  }), "export_scp.error.firecell_out_of_range"],
  ["a function test at 24:00", changed((p) => (p.fireCells[0].functionTestSettings = { option: "weekly_schedule", selectedDays: ["sunday"], selectedTime: "24:00" })), "export_scp.error.function_test_time"],
  ["an alarm point switched off with a name", changed((p) => (damperOf(p).alarm = { ...damperOf(p).alarm, name: "Alarm", enabled: false })), "export_scp.error.name_switched_off"],
  ["a damper switched on without a name", changed((p) => (damperOf(p).dampers[0] = { ...damperOf(p).dampers[0], name: "", enabled: true })), "export_scp.error.damper_name_missing"],
  ["a weekly test with one day twice", changed((p) => (p.fireCells[0].functionTestSettings = { option: "weekly_schedule", selectedDays: ["tuesday", "tuesday"], selectedTime: "07:30" })), "kept"],
  ["a channel function without fire cell", changed((p) => (ioOf(p).connections[1].associatedFirecellIds = [])), "export_scp.error.no_connection_io_firecell"],
  ["a damper named with the language mark", changed((p) => (damperOf(p).dampers[0].name = "A{$SVE}B")), "export_scp.error.name_language_mark"],
  ["two modules with one id", changed((p) => (ioOf(p).id = "damper-1")), "export_scp.error.repeated_module_id"],
  ["an alarm point named with U+0000", changed((p) => (damperOf(p).alarm = { ...damperOf(p).alarm, name: "\u0000", enabled: true })), "export_scp.error.name_characters"],
  ["an alarm point named with a character beyond Latin-1", changed((p) => (damperOf(p).alarm = { ...damperOf(p).alarm, name: "Ā", enabled: true })), "export_scp.error.name_characters"],
  ["a damper name of 16 characters", changed((p) => (damperOf(p).dampers[0].name = "x".repeat(16))), "export_scp.error.name_too_long"],
];

describe("the counterexamples the property found", () => {
  it.each(counterexamples)("%s", (_, project, outcome) => {
    if (outcome === "kept") {
      expect(validateProject(project())).toBeUndefined();
      checkRoundTrips(project());
    } else expect(validateProject(project())?.messageKey).toBe(outcome);
  });
});

describe("a project read from a central unit", () => {
  it("is one the page keeps for the next start, whatever the image holds", async () => {
    await fc.assert(
      yieldingProperty(arbitraryImage, (image) => {
        let project: Project;
        try {
          project = imageToProject(image, t);
        } catch (error) {
          // The one failure of the conversion: a module that may be a damper module or not.
          expect(error).toBeInstanceOf(ImageConversionError);
          return;
        }
        expect(refusedProjectValues(project)).toEqual([]);
      }),
      runs,
    );
  }, timeoutMs);
});

// A file changed by hand, cut short by a full disk or written by another version: cut, a piece
// taken out, a piece put in, an attribute given another value, an element given twice.
const damagePieces = ["<", ">", "\"", "&", "&amp;", "&#0;", "/>", "<Component>", "</Component>", " ID=\"1\"", "{$SVE}", "\u0000", "\n"];
const attributeValues = ["", "-1", "0", "1", "63", "64", "255", "256", "1e3", "0x10", " 2", "NaN", "abc", "24:00", "12:60", "x".repeat(40), "A{$SVE}B", "€"];
// Most damage leaves the XML readable, so that the reader's own checks are reached.
const damage = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constant("cut" as const), at: fc.nat() }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant("take out" as const), at: fc.nat(), length: fc.integer({ min: 1, max: 40 }) }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant("put in" as const), at: fc.nat(), piece: fc.oneof(fc.constantFrom(...damagePieces), fc.string({ maxLength: 6 })) }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant("value" as const), at: fc.nat(), value: fc.oneof(fc.constantFrom(...attributeValues), fc.string({ maxLength: 6 })) }), weight: 6 },
  { arbitrary: fc.record({ kind: fc.constant("line twice" as const), at: fc.nat() }), weight: 3 },
  // The attributes a reader must repair or refuse, which a value anywhere seldom hits.
  {
    arbitrary: fc.record({
      kind: fc.constant("value" as const),
      at: fc.nat(),
      value: fc.oneof(fc.constantFrom(...attributeValues), fc.string({ maxLength: 6 })),
      of: fc.constantFrom("StationAddress", "GroupAddress", "Watchdog", "ID", "TargetID", "ProductName", "Enabled", "Language", "PinCode"),
    }),
    weight: 4,
  },
  {
    arbitrary: fc.record({
      kind: fc.constant("value" as const),
      at: fc.nat(),
      value: fc.constantFrom("0", "1", "59", "60", "63", "64", "99", "255", "x", "", "-1", " 7"),
      of: fc.constantFrom("StationAddress", "GroupAddress", "Watchdog"),
    }),
    weight: 4,
  },
  // A damper module's product taken away: the element is then no module of a fire cell, and must not vanish unsaid.
  {
    arbitrary: fc.record({
      kind: fc.constant("value" as const),
      at: fc.nat(),
      value: fc.constantFrom("", " "),
      of: fc.constant("ProductName"),
      in: fc.constant("DamperModule"),
    }),
    weight: 3,
  },
);
type Damage = typeof damage extends fc.Arbitrary<infer D> ? D : never;

function damaged(text: string, change: Damage): string {
  const at = change.at % Math.max(1, text.length);
  switch (change.kind) {
    case "cut":
      return text.slice(0, at);
    case "take out":
      return text.slice(0, at) + text.slice(at + change.length);
    case "put in":
      return text.slice(0, at) + change.piece + text.slice(at);
    case "value": {
      const within = "in" in change ? `<Component Type="${change.in}"[^>]*` : "";
      const values = [...text.matchAll("of" in change ? new RegExp(`(?<=${within} ${change.of})="[^"]*"`, "g") : /="[^"]*"/g)];
      if (values.length === 0) return text;
      const found = values[change.at % values.length];
      const start = found.index! + 2;
      return text.slice(0, start) + change.value.replace(/["<&]/g, "") + text.slice(start + found[0].length - 3);
    }
    case "line twice": {
      const lines = text.split("\n");
      const line = at % lines.length;
      return [...lines.slice(0, line + 1), ...lines.slice(line)].join("\n");
    }
  }
}

/** The text of each element whose start tag holds all the given attribute texts, start tag to end tag. */
function elementTexts(text: string, ...attributes: string[]): string[] {
  const found: string[] = [];
  for (const start of text.matchAll(/<Component\b[^>]*>/g)) {
    if (!attributes.every((attribute) => start[0].includes(attribute))) continue;
    if (start[0].endsWith("/>")) {
      found.push(start[0]);
      continue;
    }
    let depth = 1;
    const tags = /<Component\b[^>]*?(\/?)>|<\/Component>/g;
    tags.lastIndex = start.index! + start[0].length;
    for (let tag = tags.exec(text); tag !== null; tag = tags.exec(text)) {
      if (tag[0] === "</Component>") depth--;
      else if (tag[1] !== "/") depth++;
      if (depth === 0) {
        found.push(text.slice(start.index, tag.index + tag[0].length));
        break;
      }
    }
  }
  return found;
}

const occurrences = (text: string, piece: string) => text.split(piece).length - 1;

/** A module as it is seen, less its fire cells (which come from the fire cells' IDs, elsewhere in the file). */
function moduleWithoutCells(module: ReturnType<typeof visibleProject>["modules"][number]) {
  if ("connections" in module) return { ...module, connections: module.connections.map(({ fireCells: _, ...c }) => c) };
  const { fireCells: _, ...rest } = module;
  return rest;
}

/**
 * What of the project the damaged file still says as it was written: the settings while the
 * project's and the central unit's start tags are there unchanged, and each module whose elements
 * are all there unchanged. Each must be read as it was, unless the reader said otherwise in a note.
 */
function unchangedParts(project: Project, written: string, damagedText: string) {
  const parts: { name: string; expected: unknown; actual: (opened: Project) => unknown }[] = [];
  const startTag = (type: string) => written.match(new RegExp(`<Component\\b[^>]*Type="${type}"[^>]*>`))![0];
  const heads = [startTag("SmokeControl"), startTag("SC_NQ8")];
  if (heads.every((head) => occurrences(damagedText, head) === 1) && occurrences(damagedText, 'Type="SmokeControl"') === 1)
    parts.push({ name: "settings", expected: project.settings, actual: (opened) => opened.settings });
  const visible = visibleProject(project).modules;
  byAddress(project.modules).forEach((module, i) => {
    const type = module.type === "Damper" ? 'Type="DamperModule"' : 'Type="IOModule"';
    const texts = elementTexts(written, type, `ID="${module.id}"`);
    if (texts.length === 0 || !texts.every((piece) => occurrences(damagedText, piece) >= occurrences(written, piece))) return;
    const at = (m: { address: ModuleAddress }) => m.address.group === module.address.group && m.address.station === module.address.station;
    parts.push({
      name: `module ${module.address.group}:${module.address.station}`,
      expected: moduleWithoutCells(visible[i]),
      actual: (opened) => visibleProject(opened).modules.filter(at).map(moduleWithoutCells),
    });
  });
  return parts;
}

/**
 * The modules a file holds, told apart as the file tells them: the I/O module elements below the
 * central unit, and the damper modules (a fire cell's child elements with a product) by address.
 */
function modulesInFile(text: string) {
  const root = new DOMParser().parseFromString(text, "application/xml").documentElement;
  const ofType = (element: Element, type: string) => Array.from(element.getElementsByTagName("*")).filter((e) => e.getAttribute("Type") === type);
  const central = ofType(ofType(root, "SmokeControl")[0], "SC_NQ8")[0];
  // An empty address part is an absent one, and an absent group of a damper module is group 0.
  const address = (e: Element, absentGroup: string | null = "0") =>
    addressText(filePart(e.getAttribute("GroupAddress") || absentGroup), filePart(e.getAttribute("StationAddress") || null));
  const inFireCells = ofType(central, "FireCell")
    .flatMap((cell) => Array.from(cell.children))
    .filter((e) => e.tagName === "Component" && e.getAttribute("ProductName"));
  // An element that calls itself a damper module but is no module of a fire cell is one too: leaving it out needs a note.
  const elsewhere = ofType(central, "DamperModule").filter((e) => !inFireCells.includes(e));
  const dampers = new Set([...inFireCells, ...elsewhere].map((e) => address(e)));
  const io = ofType(central, "IOModule").map((e) => address(e, null));
  return { dampers: dampers.size, io: io.length, dampersElsewhere: elsewhere.length, damperAddresses: [...dampers].sort(), ioAddresses: io.sort() };
}

const filePart = (text: string | null) => (text !== null && /^\s*\d+\s*$/.test(text) ? String(Number(text)) : JSON.stringify(text));
const addressText = (group: string, station: string) => `${group}:${station}`;
const readPart = (part: number | undefined) => (part === undefined ? "null" : String(part));

/** The addresses of the opened project's damper modules and I/O modules, written as modulesInFile writes the file's. */
function openedAddresses(opened: Project) {
  const of = (modules: Project["modules"]) => modules.map(({ address }) => addressText(readPart(address.group), readPart(address.station))).sort();
  return { dampers: of(opened.modules.filter((m) => m.type === "Damper")), io: of(opened.modules.filter((m) => m.type !== "Damper")) };
}

/** The watchdog timeout the file's project gives, as the reader takes its number; nothing when it gives none. */
function watchdogInFile(text: string): number | undefined {
  const root = new DOMParser().parseFromString(text, "application/xml").documentElement;
  const project = Array.from(root.getElementsByTagName("*")).find((e) => e.getAttribute("Type") === "SmokeControl");
  const watchdog = project?.getAttribute("Watchdog");
  return watchdog === null || watchdog === undefined || watchdog === "" ? undefined : Number(watchdog);
}

describe("a damaged SCP file", () => {
  it("is refused with a text, or read with a note for each thing read otherwise than the file was made from", async () => {
    const reached = tally("damaged files");
    await fc.assert(
      yieldingProperty(describedValidProject, fc.array(damage, { minLength: 1, maxLength: 3 }), ({ project }, changes) => {
        const written = writeScpProject(project, "192.168.0.10");
        const text = changes.reduce(damaged, written);
        const notes: string[] = [];
        let opened: Project;
        try {
          opened = readScpProject(text, t, (note) => notes.push(note));
        } catch (error) {
          expect(error).toBeInstanceOf(ScpReadError);
          expect((error as Error).message).not.toBe("");
          reached.count("refused");
          return;
        }
        const parts = unchangedParts(project, written, text);
        const inFile = modulesInFile(text);
        if (inFile.dampersElsewhere > 0) reached.count("with a damper module in no fire cell");
        if (notes.length === 0) {
          expect(opened.modules.filter((m) => m.type === "Damper").length, "damper modules").toBe(inFile.dampers);
          expect(opened.modules.filter((m) => m.type !== "Damper").length, "I/O modules").toBe(inFile.io);
          // A module read at another address than the file gives, or with a part left out, needs a note.
          expect(openedAddresses(opened), "module addresses").toEqual({ dampers: inFile.damperAddresses, io: inFile.ioAddresses });
          const watchdog = watchdogInFile(text);
          if (watchdog !== undefined) expect(opened.settings.watchdogTimeout, "watchdog").toBe(watchdog);
          for (const { name, expected, actual } of parts) {
            const read = actual(opened);
            // A module may be read once more from a damaged copy; it is still there as it was.
            if (Array.isArray(read)) expect(read, name).toContainEqual(expected);
            else expect(read, name).toEqual(expected);
          }
        }
        reached.count(notes.length === 0 ? "read without a note" : "read with notes");
        reached.count(`${parts.length > 0 ? "with" : "without"} unchanged parts`);
        // What the file now holds goes through the same check as a project the user made.
        reached.count(checkRoundTrips(opened));
      }),
      runs,
    );
    reached.print();
  }, timeoutMs);
});
