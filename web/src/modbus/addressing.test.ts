import { describe, expect, it } from "vitest";
import { getDataPoint } from "../catalogue/dataPointLookups";
import { modbusAddressing, slaveAddress, type AddressingInput } from "./addressing";
import { deviceCategories, fireCellDataPoint, sortKey } from "./categories";

const damper = (name: string) => getDataPoint("GZ5-1_004", name);
const input = (overrides: Partial<AddressingInput>): AddressingInput => {
  const dataPoint = overrides.dataPoint ?? damper("statusFlagFire");
  return {
    dataPoint,
    writable: dataPoint.zelkWritable,
    isBool: dataPoint.type === "bool",
    mode: "register",
    cachedStatus: false,
    address: { group: 0, station: 5 },
    base: "0",
    ...overrides,
  };
};

describe("slave addresses", () => {
  it.each([
    [{ group: 0, station: 5 }, 5],
    [{ group: 0, station: 60 }, 60],
    [{ group: 61, station: 1 }, 65],
    [{ group: 62, station: 1 }, 129],
    [{ group: 63, station: 63 }, 255],
    [{ group: 0 }, undefined],
    [{ station: 3 }, undefined],
  ])("%j is %s", (address, slave) => {
    expect(slaveAddress(address)).toBe(slave);
  });
});

describe("modbusAddressing", () => {
  const fire = damper("statusFlagFire");
  const fireBit = fire.param.type === "bit" ? fire.param.bit : -1;

  it("reads a status flag from the central unit's cache", () => {
    expect(modbusAddressing(input({ cachedStatus: true }))).toEqual({ slave: 60, addresses: [261], bit: fireBit, readCode: 3 });
    expect(modbusAddressing(input({ cachedStatus: true, mode: "coil" }))).toEqual({
      slave: 60,
      addresses: [261 * 16 + fireBit],
      bit: "coilBits",
      readCode: 1,
    });
    expect(modbusAddressing(input({ cachedStatus: true, base: "1" })).addresses).toEqual([262]);
  });

  it("reads a status flag from the module itself", () => {
    expect(modbusAddressing(input({}))).toEqual({ slave: 5, addresses: [fire.param.param], bit: fireBit, readCode: 3 });
  });

  it("gives writable values their write code in each mode", () => {
    const command = damper("commandRunFunctionTest");
    expect(command.zelkWritable).toBe(true);
    expect(modbusAddressing(input({ dataPoint: command }))).toMatchObject({ readCode: 3, writeCode: 6 });
    expect(modbusAddressing(input({ dataPoint: command, mode: "coil" }))).toMatchObject({ readCode: 1, writeCode: 5 });
  });

  it("reports a whole register in coil mode as no coil, without codes", () => {
    const timeout = getDataPoint("GZ5-1_004", "watchdogTimeout");
    const whole = getDataPoint("GZ5-1_004", "currentTemperature");
    expect(whole.param.type).toBe("fullParam");
    const rows = [timeout, whole].map((dataPoint) => modbusAddressing(input({ dataPoint, mode: "coil" })));
    for (const row of rows) {
      expect(row.addresses).toBe("notCoil");
      expect(row.bit).toBe("coilBits");
      expect(row.readCode).toBeUndefined();
      expect(row.writeCode).toBeUndefined();
    }
    expect(modbusAddressing(input({ dataPoint: whole })).bit).toBe("fullRegister");
  });

  it("lists every register of a multi-parameter value", () => {
    const text = getDataPoint("W63", "digitalInput14Counter");
    expect(text.param.type).toBe("multiParam");
    const first = text.param.param;
    const count = text.param.type === "multiParam" ? text.param.paramLength : 0;
    expect(modbusAddressing(input({ dataPoint: text, isBool: false })).addresses).toEqual(Array.from({ length: count }, (_, i) => first + i));
  });

  it.each([
    { name: "no base", overrides: { base: undefined }, slave: 5, addresses: "modbusBase" },
    { name: "no base and no address", overrides: { base: undefined, address: {} }, slave: "zelkAddress", addresses: "modbusBase" },
    { name: "no address", overrides: { address: { group: 0 } }, slave: "zelkAddress", addresses: [fire.param.param] },
    { name: "no address, cached", overrides: { address: {}, cachedStatus: true }, slave: 60, addresses: "zelkAddress" },
    { name: "a fire-cell value without cells", overrides: { dataPoint: undefined, isBool: true }, slave: 5, addresses: "fireCells" },
  ] as const)("marks what is missing: $name", ({ overrides, slave, addresses }) => {
    const row = modbusAddressing({ ...input({}), ...overrides });
    expect(row.slave).toBe(slave);
    expect(row.addresses).toEqual(addresses);
  });

  it("addresses fire cells 16 to a parameter", () => {
    const rows = [1, 17, 18].map((cell) =>
      modbusAddressing(input({ dataPoint: fireCellDataPoint("fireCellSetFire", cell), address: { group: 0, station: 60 } })),
    );
    expect(rows.map((r) => [r.slave, r.addresses, r.bit, r.writeCode])).toEqual([
      [60, [162], 0, 6],
      [60, [163], 0, 6],
      [60, [163], 1, 6],
    ]);
    expect(modbusAddressing(input({ dataPoint: fireCellDataPoint("fireCellSumAlarm", 1) })).writeCode).toBeUndefined();
  });
});

describe("categories", () => {
  it("puts the fire-cell categories first for the central unit's own values", () => {
    const shown = deviceCategories("NQ8", "NQ8").map((c) => c.category);
    expect(shown.slice(0, 2)).toEqual(["fireCellCommands", "fireCellStatus"]);
  });

  it("leaves out the commands the smoke-control central unit gives itself", () => {
    const commands = (central: "NQ8" | "NW7") => deviceCategories(central, "GZ5-1_004").find((c) => c.category === "commandBits")!.names;
    expect(commands("NW7")).toEqual(expect.arrayContaining(["commandCloseDamper", "commandForceOpenDamper", "commandExternalFire"]));
    expect(commands("NQ8")).not.toEqual(expect.arrayContaining(["commandCloseDamper"]));
    expect(commands("NQ8")).not.toContain("commandForceOpenDamper");
  });

  it("shows no fire-cell values for a module", () => {
    expect(deviceCategories("NQ8", "GV8").map((c) => c.category)).not.toContain("fireCellStatus");
  });

  it("sorts by parameter, then bit, a whole value last", () => {
    expect(sortKey({ type: "bool", param: { type: "bit", param: 2, bit: 3 }, defaultValue: false, zelkWritable: false })).toBe(37);
    expect(sortKey(getDataPoint("GZ5-1_004", "currentTemperature"))).toBe(getDataPoint("GZ5-1_004", "currentTemperature").param.param * 17 + 16);
  });
});
