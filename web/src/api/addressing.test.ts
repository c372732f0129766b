import { describe, expect, it } from "vitest";
import { busPath } from "./connectionProps";
import { compareZelkAddr, ipv4WithPortPattern, parseZelkAddr, zelkAddrEquals, zelkAddrToString } from "./zelkAddr";

describe("module address text", () => {
  it.each([
    ["03:12", { group: 3, station: 12 }],
    ["0:1", { group: 0, station: 1 }],
    ["63:63", { group: 63, station: 63 }],
    ["61:05", { group: 61, station: 5 }],
    ["00:00", undefined],
    ["64:01", undefined],
    ["01:64", undefined],
    ["1:0", undefined],
    [" 01:01", undefined],
    ["01:01 ", undefined],
    ["001:01", undefined],
    ["01-01", undefined],
  ])("%s", (text, addr) => {
    expect(parseZelkAddr(text)).toEqual(addr);
  });

  it("writes two digits per part and -- for a missing one", () => {
    expect(zelkAddrToString({ group: 3, station: 12 })).toBe("03:12");
    expect(zelkAddrToString({ group: 61 })).toBe("61:--");
    expect(zelkAddrToString({})).toBe("--:--");
    expect(zelkAddrToString(undefined)).toBe("--:--");
  });

  it("orders by group, then station, a missing group first", () => {
    const addrs = [{ group: 1, station: 2 }, { station: 9 }, { group: 0, station: 63 }, { group: 1 }];
    expect([...addrs].sort(compareZelkAddr)).toEqual([{ station: 9 }, { group: 0, station: 63 }, { group: 1 }, { group: 1, station: 2 }]);
    expect(zelkAddrEquals({ group: 2, station: 3 }, { group: 2, station: 3 })).toBe(true);
    expect(zelkAddrEquals({ group: 2, station: 3 }, { group: 3, station: 2 })).toBe(false);
  });
});

describe("IPv4 address with optional port", () => {
  it.each([
    ["192.168.0.5", true],
    ["192.168.0.5:1024", true],
    ["10.0.0.1", true],
    ["255.255.255.255:65535", true],
    ["127.0.0.1:1", true],
    ["192.168.0.256", false],
    ["192.168.0.5:0", false],
    ["192.168.0.5:65536", false],
    ["192.168.0.5:01024", false],
    ["192.168.00.5", false],
    ["192.168.0", false],
    ["192.168.0.5:", false],
    [" 10.0.0.1", false],
  ])("%s", (text, valid) => {
    expect(ipv4WithPortPattern.test(text)).toBe(valid);
  });
});

describe("bus paths", () => {
  const net = { type: "net", socketAddr: "192.168.0.5" } as const;
  const serial = { type: "serial", serialPort: "COM3", baudrate: 4800 } as const;
  it.each([
    [busPath(net, "central", "ram", "param", 20), "net/192.168.0.5/central/ram/param/20"],
    [busPath(serial, "central", "ram", "param", 20), "serial/COM3%3A4800/central/ram/param/20"],
    [busPath(net, { group: 3, station: 12 }, "eeprom", "param", "256-288"), "net/192.168.0.5/units/03%3A12/eeprom/param/256-288"],
    [busPath(net, "central", "type-enquiry"), "net/192.168.0.5/central/type-enquiry"],
    [busPath({ type: "serial", serialPort: "/dev/ttyUSB0" }, { group: 0, station: 1 }, "cfg"), "serial/%2Fdev%2FttyUSB0/units/00%3A01/cfg"],
    [busPath({ type: "net", socketAddr: "10.0.0.1:1025" }), "net/10.0.0.1%3A1025"],
  ])("%s", (path, expected) => {
    expect(path).toBe(expected);
  });
});
