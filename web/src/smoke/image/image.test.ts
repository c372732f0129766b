import { describe, expect, it } from "vitest";
import { newFireCell, newProject } from "../project/defaults";
import { newModule } from "../project/modules";
import type { DamperModule, IoModule, Project } from "../project/project";
import { testTranslate as t } from "../project/testTranslate";
import { configChecksum } from "./checksum";
import { compileProject, sizeMessage } from "./compileProject";
import { crc32 } from "./crc32";
import { exampleImageParams } from "./exampleImage";
import { ImageConversionError, imageToProject } from "./imageToProject";
import { ImageParseError, parseConfigImage } from "./parseConfigImage";
import { readConfigImageLazily } from "./readConfigImageLazily";
import { unitAfterCfg } from "./unitAfterCfg";
import { centralCfgText } from "../centralTransfer";
import { decodeImageCharacter, decodeTextWords, encodeTextField } from "./textField";

const bytesOf = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
/** Words written out as in the tables: "DA01 0001 ..." */
const hex = (text: string) => text.trim().split(/\s+/).map((word) => parseInt(word, 16));
const zeros = (n: number) => Array(n).fill(0);

/** A word array with the given blocks, everything else unset. */
function image(blocks: Record<number, number[]>): (number | undefined)[] {
  const words: (number | undefined)[] = [];
  for (const [start, values] of Object.entries(blocks)) values.forEach((w, i) => (words[Number(start) + i] = w));
  return words;
}
const readerOf = (words: readonly (number | undefined)[]) => (param: number) => words[param];

const settingsBlock = { 66: hex("001E 0000 0000 0000 0005") };
/** A version-258 header with the com list at 288, the slice list and the type list where given. */
const header = (options: { magic?: number; logic?: number; slices?: number; types?: number; version?: number } = {}) =>
  [
    options.magic ?? 0xcfda, options.version ?? 258, 0, 576, options.logic ?? 0, 0x1234, 0, 0, ...zeros(8),
    0xaded, options.slices ?? 0, options.types ?? 0, ...zeros(13),
  ];

describe("crc32", () => {
  it.each([
    ["123456789", 0xcbf43926],
    ["", 0],
    ["a", 0xe8b7be43],
  ])("of %j is %i", (text, crc) => {
    expect(crc32(bytesOf(text))).toBe(crc);
  });
});

describe("text fields", () => {
  it.each([
    ["Fire Cell 1", hex("4669 7265 2043 656C 6C20 3100 0000 0000")],
    ["", zeros(8)],
    ["ABCDEFGHIJKLMNOPQRST", [...hex("4142 4344 4546 4748 494A 4B4C 4D4E 4F00")]],
    ["Ä\u0100", [0xc43f, ...zeros(7)]],
  ])("%j is written as %j", (text, words) => {
    expect(encodeTextField(text)).toEqual(words);
  });

  it.each([
    [[0x86, 0x8a, 0xe5], "ååå"],
    [[0x84, 0xe4, 0x94, 0xf6], "ääöö"],
    [[0x8b, 0x8f, 0x9a, 0xc5, 0x85, 0x8e, 0x92, 0xc4, 0x87, 0x99, 0xd6], "ÅÅÅÅÄÄÄÄÖÖÖ"],
    [[0x41, 0xe9, 0xff], "Aéÿ"],
  ])("bytes %j read as %j", (bytes, text) => {
    expect(bytes.map(decodeImageCharacter).join("")).toBe(text);
  });

  it("reads up to the first 0 byte", () => {
    expect(decodeTextWords(hex("4142 0043 4400"))).toBe("AB");
    expect(decodeTextWords(hex("4142 4300 4400"))).toBe("ABC");
    expect(decodeTextWords(hex("4142 4344"))).toBe("ABCD");
  });
});

describe("compileProject", () => {
  it("writes an empty project as a header, an empty com list and empty slice and type lists", () => {
    const words = compileProject(newProject());
    const head = hex("CFDA 0102 0046 0240 0000 8172");
    const name = zeros(8);
    const extended = [0xaded, 578, 580, ...zeros(13)];
    const covered = [30, 0, 1, 5, ...head, 0, 0, ...name, ...extended, 0, 0, 0];
    const checksum = crc32(covered.flatMap((w) => [w >> 8, w & 0xff]));
    expect(words.length).toBe(256 + 35);
    expect(words.slice(256)).toEqual([...head, checksum >>> 16, checksum & 0xffff, ...name, ...extended, 0, 0, 0]);
    expect(words.slice(66, 71)).toEqual([30, 0, undefined, 1, 5]);
    expect(words.slice(0, 66).every((w) => w === undefined)).toBe(true);
    expect(words.slice(71, 256).every((w) => w === undefined)).toBe(true);
  });

  const project = (change: (p: Project) => void): Project => {
    const p = newProject();
    change(p);
    return p;
  };

  it("writes fire cells, damper entries and I/O entries in the com list", () => {
    const damper = newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1, 2, 3]) as DamperModule;
    damper.dampers[1] = { ...damper.dampers[1], name: "Hidden", enabled: false };
    damper.alarm = { ...damper.alarm, enabled: true };
    const io = newModule(t, "GV8", { group: 61, station: 5 }) as IoModule;
    io.connections[1] = { ...io.connections[1], action: "Fire Alarm Output", name: "Fan", associatedFirecellIds: [2] } as IoModule["connections"][number];
    const words = compileProject(
      project((p) => {
        p.settings = { ...p.settings, projectName: "Hall", pin: "0042", language: "English", watchdogTimeout: 0x1ff & 63 };
        p.settings.do4 = { fire: true, functionTest: true, nightMode: false, sumAlarm: false };
        p.fireCells = [
          { ...newFireCell(1), functionTestSettings: { option: "modbus_input" } },
          { ...newFireCell(2), functionTestSettings: { option: "weekly_schedule", selectedDays: ["tuesday", "sunday"], selectedTime: "09:30" } },
          newFireCell(3),
        ];
        p.modules = [damper, io];
      }),
    );
    expect(words[67]).toBe(0x9);
    expect(words[69]).toBe(0);
    expect(words[261]).toBe(0x0042);
    const name = (text: string) => encodeTextField(text);
    const dap = (fireCell: number) => [
      0xda00 | fireCell, 0x5, 0x0001, ...zeros(5), ...name("Alarm"), ...name("00:01 Damper 1"), ...name("Hidden"),
    ];
    expect(words.slice(288, 288 + 48 + 96 + 16 + 1)).toEqual([
      0xfe01, 0, 0, 0x80, ...zeros(4), ...name("Fire Cell 1"),
      0xfe02, 9, 30, 0x42, ...zeros(4), ...name("Fire Cell 2"),
      0xfe03, 12, 0, 0x55, ...zeros(4), ...name("Fire Cell 3"),
      ...dap(1), ...dap(2), ...dap(3),
      0xf002, 0, 0x3d05, 8, 0x2, 0, 0, 0, ...name("Fan"),
      0,
    ]);
  });

  it("writes one slice per run of stations and one text per product", () => {
    const at = (group: number, station: number) => ({ group, station });
    const words = compileProject(
      project((p) => {
        p.fireCells = [newFireCell(1)];
        p.modules = [
          newModule(t, "GZ5-1_004", at(61, 1)),
          newModule(t, "GZ5-1_004", at(0, 3)),
          newModule(t, "GV8", at(0, 5)),
          newModule(t, "GZ5-1_004", at(0, 1)),
          newModule(t, "GZ5-1_004", at(0, 2)),
        ];
      }),
    );
    const sliceList = words[273]! / 2;
    expect(words.slice(sliceList, sliceList + 7)).toEqual([0x0001, 0x0003, 0x0005, 0x0005, 0x3d01, 0x3d01, 0]);
    const typeList = words[274]! / 2;
    expect(typeList).toBe(sliceList + 7);
    const references = words.slice(typeList, typeList + 6);
    const [pelqa, jundra] = [references[0]!, references[3]!];
    expect(references).toEqual([pelqa, pelqa, pelqa, jundra, pelqa, 0]);
    expect(pelqa).toBe((typeList + 6) * 2);
    expect(words.slice(pelqa / 2, pelqa / 2 + 5)).toEqual(hex("475A 352D 315F 3030 3400"));
    expect(words.slice(jundra / 2)).toEqual(hex("4756 3800"));
    expect(words[258]).toBe((words.length - 256) * 2);
  });

  it.each<[string, (p: Project) => void, string]>([
    ["a PIN of three digits", (p) => (p.settings.pin = "123"), "Pin should be 4 decimal digits."],
    ["a PIN with a letter", (p) => (p.settings.pin = "12a4"), "Pin should be 4 decimal digits."],
    // The image keeps the fire cells that damper modules name.
    [
      "fire cell 256",
      (p) => {
        p.fireCells.push(newFireCell(256));
        p.modules.push(newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [256]));
      },
      "Fire cell id out of range",
    ],
    [
      "a schedule without days",
      (p) => {
        p.fireCells.push({ ...newFireCell(1), functionTestSettings: { option: "weekly_schedule", selectedDays: [], selectedTime: "12:00" } });
        p.modules.push(newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1]));
      },
      "No weekdays selected",
    ],
    ["a damper module without fire cells", (p) => p.modules.push(newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [])), "Damper module needs fire cell"],
    [
      "a damper module with three dampers",
      (p) => {
        const m = newModule(t, "GZ5-0_004", { group: 0, station: 1 }) as DamperModule;
        m.dampers.push(m.dampers[0]);
        p.modules.push(m);
      },
      "Should be max 2 dampers.",
    ],
    [
      "a damper module of another product",
      (p) => p.modules.push({ ...(newModule(t, "GZ5-1_004", { group: 0, station: 1 }) as DamperModule), productId: "GZ6-1" as "GZ5-1_004" }),
      "Only PELQA/TAVRO are damper modules",
    ],
    ["a damper in fire cell 0", (p) => p.modules.push(newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [0])), "Fire cell id out of range"],
    ["a module without group", (p) => p.modules.push(newModule(t, "GV8", { station: 1 })), "Missing group"],
    ["a module without station", (p) => p.modules.push(newModule(t, "GV8", { group: 0 })), "Missing station"],
    ["a module in group 64", (p) => p.modules.push(newModule(t, "GV8", { group: 64, station: 1 })), "Group out of range"],
    ["a module at station 0", (p) => p.modules.push(newModule(t, "GV8", { group: 0, station: 0 })), "Station out of range"],
    ["a module in group 5", (p) => p.modules.push(newModule(t, "GV8", { group: 5, station: 1 })), "Group should be standard."],
    [
      "an undecided I/O module",
      (p) => p.modules.push({ id: "u", type: "unknownIo", address: { group: 0, station: 9 }, productId: ["GV8", "P49"], connections: [] }),
      "Unknown IO module cannot be uploaded",
    ],
    ...(
      [
        [{ action: "Standby Input" }, "IO module 00:07, selectable #2 unsupported action Standby Input"],
        [{ action: "Fire Alarm Input", associatedFirecellIds: [] }, "IO module 00:07, selectable #2 have no firecells"],
        [{ action: "Fire Alarm Input", associatedFirecellIds: [1, 300] }, "IO module 00:07, selectable #2 firecell 300 is out of range"],
        [{ action: "Fire Alarm Output", associatedFirecellIds: [4] }, "IO module 00:07, selectable #2 firecell 4 does not exist"],
      ] as const
    ).map(([change, text]): [string, (p: Project) => void, string] => [
      `a connection with ${JSON.stringify(change)}`,
      (p) => {
        p.fireCells.push(newFireCell(1));
        p.modules.push(newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1]));
        const m = newModule(t, "GV8", { group: 0, station: 7 }) as IoModule;
        m.connections[1] = { ...m.connections[1], ...change } as IoModule["connections"][number];
        p.modules.push(m);
      },
      text,
    ]),
  ])("refuses %s", (_name, spoil, text) => {
    expect(() => compileProject(project(spoil))).toThrow(`Compilation assertion failed: ${text}`);
  });

  it("reports an image past the size limit", () => {
    expect(sizeMessage(16400)).toBe(
      "The configuration is too large!\nMax: 16352\nSize: 16400 (48 over limit)\nReduce size by 0.3%",
    );
    const big = project((p) => {
      p.fireCells = Array.from({ length: 255 }, (_, i) => newFireCell(i + 1));
      const all = p.fireCells.map(({ id }) => id);
      p.modules = [1, 2].map((station) => newModule(t, "GZ5-0_004", { group: 0, station }, all));
    });
    expect(() => compileProject(big)).toThrow(/^The configuration is too large!\nMax: 16352\nSize: 20700 \(4348 over limit\)\nReduce size by 26\.6%$/);
  });

  it("covers the settings but parameter 68 in the checksum", () => {
    const words = compileProject(newProject());
    const checksum = configChecksum(words);
    expect(checksum).toBe(((words[262]! << 16) | words[263]!) >>> 0);
    const changed = (param: number) => {
      const copy = [...words];
      copy[param] = 0x1234;
      return configChecksum(copy);
    };
    expect(changed(68)).toBe(checksum);
    expect(changed(262)).toBe(checksum);
    expect(changed(70)).not.toBe(checksum);
    expect(changed(66)).not.toBe(checksum);
    expect(changed(290)).not.toBe(checksum);
  });
});

describe("parseConfigImage", () => {
  it("reads the example image", () => {
    const words = exampleImageParams();
    expect(parseConfigImage(readerOf(words))).toEqual({
      header: {
        magicId: 0xcfda,
        version: 257,
        totalSize: 130,
        comlistOffset: 544,
        logicOffset: 0,
        pinCode: 0x8172,
        configChecksum: 0xbb25469c,
        projectName: "Smoke Control",
        projectNameWords: words.slice(264, 272),
        configType: "smokeEdit",
      },
      extraParameters: {
        watchdogParam: 30,
        watchdog: 30,
        do4CfgParam: 0,
        do4Cfg: { fire: false, sumAlarm: false, nightMode: false, functionTest: false },
        languageId: 0,
        language: "English",
        excerciseInterval: 5,
      },
      comlistStructures: [
        {
          type: "damper_alarm_point",
          fireCell: 1,
          dapBitmask: 1,
          dapStruct: { damper1: true, damper2: false, alarm: false, regulating1: false, regulating2: false },
          zelkAddrParam: 1,
          zelkAddr: { group: 0, station: 1 },
          setpoint1: 0,
          setpoint2: 0,
          setpointUnit1: 0,
          setpointUnit2: 0,
          logicBitmask: 0,
          alarmId: "",
          damper1Id: "Damper 1",
          damper2Id: "",
          words: words.slice(272, 304),
        },
        { type: "exercise", fireCell: 1, hour: 12, min: 0, weekdaysBitmap: 0, name: "Fire Cell 1", words: words.slice(304, 320) },
      ],
      logicTrees: [],
      // Its checksum words are 0.
      checksumMatches: true,
      tasksSwitchedOff: false,
      sourceWords: [64, 65, 66, 67, 69, 70, ...Array.from({ length: 65 }, (_, i) => 256 + i)].map((param) => [param, words[param]]),
    });
  });

  it("reads I/O and move_ram entries, the settings words and the type list", () => {
    const words = image({
      66: hex("1F2E 000E 0003 0002 0005"),
      256: header({ slices: 0x282, types: 0x288 }),
      288: [
        ...hex("F103 0000 3D05 0009 0004 0001 0000 0000"), ...encodeTextField("Button"),
        ...hex("DD07 0001 0020 00FF 3D05 0008 0F00 0000"), ...encodeTextField("Copy"),
        0,
      ],
      321: hex("3D05 3D06 0000"),
      324: hex("028C 0290"),
      326: hex("4756 3800 5034 3900"),
    });
    const parsed = parseConfigImage(readerOf(words));
    expect(parsed.extraParameters).toEqual({
      watchdogParam: 0x1f2e,
      watchdog: 0x2e,
      do4CfgParam: 0xe,
      do4Cfg: { fire: true, sumAlarm: true, nightMode: true, functionTest: false },
      languageId: 2,
      language: "English",
      excerciseInterval: 5,
    });
    expect(parsed.comlistStructures).toEqual([
      {
        type: "fire_input", fireCell: 3, zelkAddrParam: 0x3d05, zelkAddr: { group: 61, station: 5 },
        parameter: 9, bitmask: 4, polarity: 1, id: "Button", words: words.slice(288, 304),
      },
      {
        type: "move_ram", srcZelkAddrParam: 1, srcZelkAddr: { group: 0, station: 1 }, srcPar: 0x20, srcMask: 0xff,
        destZelkAddrParam: 0x3d05, destZelkAddr: { group: 61, station: 5 }, destPar: 8, destMask: 0xf00, id: "Copy", words: words.slice(304, 320),
      },
    ]);
    expect(parsed.moduleTypes).toEqual({ "61:05": "GV8", "61:06": "P49" });
  });

  it.each<[string, (words: number[]) => void, boolean]>([
    ["as compiled", () => {}, true],
    ["with another word at parameter 68", (words) => (words[68] = 7), true],
    ["with the watchdog trigger bit the unit has not cleared yet", (words) => (words[66] |= 0x8000), true],
    ["with another bit of the watchdog word", (words) => (words[66] |= 0x4000), false],
    ["with both checksum words 0, as a write cut before its end leaves them", (words) => (words[262] = words[263] = 0), false],
    ["with one word of the com list another", (words) => (words[300] ^= 1), false],
    ["with another exercise interval", (words) => (words[70] = 9), false],
    ["with a size that leaves out the checksum", (words) => (words[258] = 8), false],
    ["with a size past the largest image", (words) => (words[258] = 0xfffe), false],
    ["with an odd size", (words) => (words[258] += 1), false],
  ])("compares the checksum of an image %s with its own", (_, change, matches) => {
    const project = newProject();
    project.settings.projectName = "Hall";
    project.fireCells = [newFireCell(1)];
    project.modules = [newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1], "d1")];
    const words = compileProject(project).map((word) => word ?? 0);
    change(words);
    expect(parseConfigImage(readerOf(words)).checksumMatches).toBe(matches);
  });

  it("takes a word the source lacks within the size the header gives as a checksum that does not match", () => {
    const project = newProject();
    project.fireCells = [newFireCell(1)];
    project.modules = [newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1], "d1")];
    const words = compileProject(project).map((word) => word ?? 0);
    // One word longer than the source holds: only the checksum reads it.
    words[258] += 2;
    expect(parseConfigImage(readerOf(words)).checksumMatches).toBe(false);
  });

  it("reads logic trees depth first, children before siblings", () => {
    // root at 400 with children at 403 (or, one child 407) and 410 (zelkInputBit)
    const words = image({
      ...settingsBlock,
      256: header({ logic: 800 }),
      288: [0],
      400: hex("0101 8006 0000"),
      403: hex("0202 8008 000E 0028"),
      407: hex("1414 0006 0000"),
      410: hex("0A0A 000E 0000 0013 0002 0010 0001"),
    });
    const [root] = parseConfigImage(readerOf(words)).logicTrees;
    expect(root).toMatchObject({ position: 400, type: "root", size: 6, rawParameters: hex("0101 8006 0000") });
    expect(root.children.map((node) => [node.position, node.type])).toEqual([[403, "or"], [410, "zelkInputBit"]]);
    expect(root.children[0]).toMatchObject({ completeBooleanEvaluation: true, invertChildren: true });
    expect(root.children[0].children).toMatchObject([{ position: 407, type: "readCache", children: [] }]);
    expect(root.children[1]).toMatchObject({
      invert: true, useFailState: true, triggerOn: true, invertChildren: false, cacheIndex: 2, cacheMask: 0x10, failState: 1,
    });
  });

  it("ends the com list of a simple image at the first damper past parameter 68, without trees", () => {
    const dap = (station: number) => [0xda01, 1, station, ...zeros(29)];
    const words = image({
      66: hex("001E 0000 0002 0001 0005"),
      256: header({ magic: 0xc0de, version: 1, logic: 1000 }),
      288: [...dap(1), ...dap(2), ...dap(3), ...dap(1), 0],
    });
    const parsed = parseConfigImage(readerOf(words));
    expect(parsed.extraParameters.simpleModuleCount).toBe(2);
    expect(parsed.header.configType).toBe("simple");
    expect(parsed.extraParameters.language).toBe("Swedish");
    expect(parsed.comlistStructures.map((e) => "zelkAddrParam" in e && e.zelkAddrParam)).toEqual([1, 2]);
    expect(parsed.logicTrees).toEqual([]);
    expect(parsed.moduleTypes).toBeUndefined();
  });

  it("leaves the type unset for another magic number", () => {
    const parsed = parseConfigImage(readerOf(image({ ...settingsBlock, 256: header({ magic: 0x1234 }), 288: [0] })));
    expect(parsed.header).not.toHaveProperty("configType");
  });

  const logic = (nodes: Record<number, number[]>) => image({ ...settingsBlock, 256: header({ logic: 800 }), 288: [0], ...nodes });
  const lists = (slices: number[], types?: number[]) =>
    image({
      ...settingsBlock,
      256: header({ slices: 0x300, types: types === undefined ? 0 : 0x320 }),
      288: [0],
      0x180: slices,
      400: types ?? [],
      416: types === undefined ? [] : hex("4756 3800"),
    });

  it.each<[string, (number | undefined)[], string]>([
    ["a missing word", image({ 256: header() }), "Read undefined at 66"],
    ["a com list running off the parameters", image({ ...settingsBlock, 256: header().map((w, i) => (i === 3 ? 0x7ffe : w)), 16383: [0xfe01] }), "Too large param cursor: 16384"],
    ["an unknown entry type", image({ ...settingsBlock, 256: header(), 288: [0xab01] }), "Unexpected typeId $00AB."],
    ["a type word with two codes", logic({ 400: hex("0102 0006 0000") }), "Invalid logic typeTypeCode: $0102."],
    ["an odd node size", logic({ 400: hex("0101 0007 0000") }), "Odd size in logic tree."],
    ["a node type without layout", logic({ 400: hex("0404 0006 0000") }), "Unknown logic typeCode: 4."],
    ["an unknown node type", logic({ 400: hex("2828 0006 0000") }), "Unknown logic typeCode: 40."],
    ["fields longer than the node", logic({ 400: hex("0202 0006 0000 0000") }), "Overran length: read: 8 bytes, size: 6 bytes"],
    ["an odd sibling distance", logic({ 400: hex("0101 0006 0003") }), "Odd sibling in logic tree."],
    ["a slice across groups", lists(hex("0001 3D02 0000")), "Mismatched groups in address slice"],
    ["a slice backwards", lists(hex("0005 0003 0000")), "Invalid slice 00:05-00:03"],
    ["overlapping slices", lists(hex("0001 0003 0003 0004 0000")), "Overlapping zelk address slices"],
    ["a short type list", lists(hex("0001 0002 0000"), hex("0340 0000")), "Type list is too short"],
  ])("fails on %s", (_name, words, message) => {
    expect(() => parseConfigImage(readerOf(words))).toThrow(message);
  });

  it("fails on a node reached both as a child and as a sibling", () => {
    const words = logic({ 400: hex("0202 8008 0008 0000"), 404: hex("0101 0006 0000") });
    expect(() => parseConfigImage(readerOf(words))).toThrow("Logic tree node reached twice at 404");
  });

  it("stops where shared children would make the walk exponential", () => {
    // Each node's child is also its sibling: without the check the walk visits 2^20 nodes.
    const nodes: Record<number, number[]> = {};
    for (let i = 0; i < 20; i += 1) nodes[400 + 4 * i] = hex("0202 8008 0008 0000");
    nodes[480] = hex("0101 0006 0000");
    expect(() => parseConfigImage(readerOf(logic(nodes)))).toThrow("Logic tree node reached twice at 480");
  });
});

describe("a unit's image as the last write left it", () => {
  /** The notes that say the configuration is incomplete, or that the read was refused. */
  const notesOf = (read: (param: number) => number | undefined) => {
    const keys: string[] = [];
    try {
      imageToProject(parseConfigImage(read), t, (note) => keys.push(note.split(" ")[0]));
    } catch (error) {
      if (!(error instanceof ImageParseError || error instanceof ImageConversionError)) throw error;
      return ["refused"];
    }
    return keys.filter((key) => /checksum_mismatch|tasks_switched_off/.test(key)).map((key) => key.replace("smoke_configurator.parse_error.", ""));
  };
  const project = (name: string, station: number): Project => ({
    ...newProject(),
    settings: { ...newProject().settings, projectName: name },
    fireCells: [newFireCell(1)],
    modules: [newModule(t, "GZ5-1_004", { group: 0, station }, [1], name)],
  });

  // Only a smoke configuration has a checksum to compare, and only its write switches the unit's tasks.
  it.each<[string, (number | undefined)[], boolean | undefined, boolean | undefined]>([
    ["the example image", exampleImageParams(), true, false],
    ["a simple configuration", image({ 64: [0, 0], 66: hex("001E 0000 0000 0000 0005"), 256: header({ magic: 0xc0de, version: 1 }), 288: [0] }), undefined, undefined],
    ["one of another kind", image({ 64: [0, 0], ...settingsBlock, 256: header({ magic: 0x1234 }), 288: [0] }), undefined, undefined],
    ["a smoke configuration whose source lacks the task switches", compileProject(project("Hall", 1)), true, undefined],
  ])("%s reads without a note of an incomplete configuration", (_, words, matches, switchedOff) => {
    const parsed = parseConfigImage(readerOf(words));
    expect(parsed.checksumMatches).toBe(matches);
    expect(parsed.tasksSwitchedOff).toBe(switchedOff);
    expect(notesOf(readerOf(words))).toEqual([]);
  });

  it("says at every point where a write may stop that the configuration is incomplete, and nothing once the tasks are on again", () => {
    const before = unitAfterCfg(centralCfgText(project("Old", 2)));
    const text = centralCfgText(project("New hall", 1));
    const total = text.replace(/#.*$/gm, "").split(/\s+/).filter((token) => /^[0-9A-F]{4}$/i.test(token)).length;
    const cuts = Array.from({ length: total + 1 }, (_, cut) => cut);
    // A unit's parameters that no write reached read 0.
    const noted = cuts.map((cut) => {
      const unit = unitAfterCfg(text, { over: before, cutAfter: cut });
      return notesOf((param) => unit[param] ?? 0);
    });
    // Nothing written yet, or all but the watchdog trigger (which reads back as the unit clears it): nothing to say.
    expect(noted[0]).toEqual([]);
    expect(noted.slice(total - 1)).toEqual([[], []]);
    const unsaid = cuts.slice(1, total - 1).filter((cut) => noted[cut].length === 0);
    expect(unsaid).toEqual([]);
    // Cut after the checksum: a whole image whose tasks are off, or only the user logic on.
    expect(noted[total - 3]).toEqual(["tasks_switched_off"]);
    expect(noted[total - 2]).toEqual(["tasks_switched_off"]);
  });
});

describe("readConfigImageLazily", () => {
  it("fetches each parameter the parse touches once, in order, one at a time", async () => {
    const words = exampleImageParams();
    const fetched: number[] = [];
    let outstanding = 0;
    const parsed = await readConfigImageLazily(async (param) => {
      outstanding += 1;
      expect(outstanding).toBe(1);
      fetched.push(param);
      await Promise.resolve();
      outstanding -= 1;
      return words[param];
    });
    expect(parsed).toEqual(parseConfigImage(readerOf(words)));
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    expect(fetched).toEqual([...range(256, 271), 66, 67, 69, 70, ...range(272, 320), 64, 65]);
  });

  it("keeps a fetch that gives nothing as missing", async () => {
    const words = exampleImageParams();
    const fetched: number[] = [];
    const read = readConfigImageLazily(async (param) => {
      fetched.push(param);
      return param === 300 ? undefined : words[param];
    });
    await expect(read).rejects.toThrow("Read undefined at 300");
    expect(fetched.filter((p) => p === 300)).toHaveLength(1);
  });

  it("passes on a failed fetch", async () => {
    await expect(readConfigImageLazily(async () => Promise.reject(new Error("silent")))).rejects.toThrow("silent");
  });
});
