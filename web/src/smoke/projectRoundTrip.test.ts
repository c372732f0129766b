// @vitest-environment jsdom
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { arbitraryImage } from "./image/arbitraryImage";
import { compileProject } from "./image/compileProject";
import { ImageConversionError, imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { describedEditedProject } from "./project/arbitraryProject";
import { newFireCell, newProject } from "./project/defaults";
import { englishTranslate as t, hasEnglishText } from "./project/englishTranslate";
import { fireCellsInUse, newModule } from "./project/modules";
import { refusedProjectValues, weekdays, type DamperModule, type IoModule, type ModuleAddress, type Project, type ProjectModule } from "./project/project";
import { testTranslate } from "./project/testTranslate";
import { watchdogTextOf } from "./project/watchdogText";
import { readScpProject, ScpReadError } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { validateProject } from "./validateProject";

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

/** What the property holds for one project and its watchdog field's text; throws at the first thing that does not. */
function checkRoundTrips(project: Project, watchdogText = watchdogTextOf(project.settings.watchdogTimeout)) {
  const refusal = validateProject(project, watchdogText);
  if (refusal !== undefined) {
    expect(hasEnglishText(messageKey(refusal.messageKey)), refusal.messageKey).toBe(true);
    return;
  }
  const notes: string[] = [];
  const reopened = readScpProject(writeScpProject(project, "192.168.0.10"), t, (note) => notes.push(note));
  expect(notes).toEqual([]);
  expect(visibleProject(reopened)).toEqual(visibleProject(project));
  expect(watchdogTextOf(reopened.settings.watchdogTimeout)).toBe(watchdogText);

  const words = compileProject(project);
  const imageNotes: string[] = [];
  const readBack = imageToProject(parseConfigImage((param) => words[param]), t, (note) => imageNotes.push(note));
  expect(imageNotes).toEqual([]);
  expect(visibleInUnit(readBack)).toEqual(visibleInUnit(project));
  expect(watchdogTextOf(readBack.settings.watchdogTimeout)).toBe(watchdogText);
  // The unit's configuration lists modules in the order it reads them: by address.
  expect(compileProject(readBack)).toEqual(compileProject({ ...project, modules: byAddress(project.modules) }));
}

// A few hundred projects each run, from a new seed; a failure prints its seed and path.
// ZELK_PROPERTY_RUNS asks for more when hunting by hand, ZELK_PROPERTY_SEED (with
// ZELK_PROPERTY_PATH) runs a printed failure again.
const numRuns = Number(process.env.ZELK_PROPERTY_RUNS ?? 300);
const replay = process.env.ZELK_PROPERTY_SEED === undefined ? {} : { seed: Number(process.env.ZELK_PROPERTY_SEED), path: process.env.ZELK_PROPERTY_PATH };
const runs = { numRuns, ...replay };
const timeoutMs = Math.max(60_000, numRuns * 20);

describe("a project that passes the check", () => {
  it("comes back equal from its SCP file and the same from the central unit; one that fails is refused with a text", () => {
    fc.assert(
      fc.property(describedEditedProject, ({ project, watchdogText }) => checkRoundTrips(project, watchdogText)),
      runs,
    );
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
  ["a fire cell named with a C1 control character", changed((p) => (p.fireCells[0].name = "\u0086ngel")), "kept"],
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
  it("is one the page keeps for the next start, whatever the image holds", () => {
    fc.assert(
      fc.property(arbitraryImage, (image) => {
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
      const values = [...text.matchAll(/="[^"]*"/g)];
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

describe("a damaged SCP file", () => {
  it("is refused with a text, or read into a project that is refused by the check or kept as it is", () => {
    const passing = describedEditedProject.filter(({ project, watchdogText }) => validateProject(project, watchdogText) === undefined);
    fc.assert(
      fc.property(passing, fc.array(damage, { minLength: 1, maxLength: 3 }), ({ project }, changes) => {
        const text = changes.reduce(damaged, writeScpProject(project, "192.168.0.10"));
        let opened: Project;
        try {
          opened = readScpProject(text, t);
        } catch (error) {
          expect(error).toBeInstanceOf(ScpReadError);
          expect((error as Error).message).not.toBe("");
          return;
        }
        // What the file now holds goes through the same check as a project the user made.
        checkRoundTrips(opened);
      }),
      runs,
    );
  }, timeoutMs);
});
