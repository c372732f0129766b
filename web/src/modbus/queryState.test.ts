import { describe, expect, it, vi } from "vitest";
import { readPageState, writePageState } from "./queryState";

describe("page state in the query string", () => {
  it.each([
    ["", { page: "centralUnit" }, false],
    ["?page=centralUnit&centralUnit=NW7", { page: "centralUnit", centralUnit: "NW7" }, false],
    ["?page=device&centralUnit=NQ8", { page: "device", centralUnit: "NQ8" }, false],
    ["?page=result&centralUnit=NQ8&device=GZ5-1_004&action=x", { page: "result", centralUnit: "NQ8", device: "GZ5-1_004" }, false],
    ["?page=result&centralUnit=NQ8", { page: "centralUnit" }, true],
    ["?page=device", { page: "centralUnit" }, true],
    ["?page=result&centralUnit=NQ9&device=GV8", { page: "centralUnit" }, true],
    ["?page=elsewhere", { page: "centralUnit" }, true],
  ])("%s", (search, state, logged) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(readPageState(search)).toEqual(state);
    expect(error.mock.calls.length > 0).toBe(logged);
    if (logged) expect(error.mock.calls[0][0]).toBe("Parse failure: ");
    error.mockRestore();
  });

  it("writes the device except on the first step", () => {
    expect(writePageState({ page: "result", centralUnit: "NQ8", device: "GV8" })).toBe("?page=result&centralUnit=NQ8&device=GV8");
    expect(writePageState({ page: "centralUnit", centralUnit: "NW7" })).toBe("?page=centralUnit&centralUnit=NW7");
    expect(readPageState(writePageState({ page: "device", centralUnit: "NW7", device: "P49" }))).toEqual({ page: "device", centralUnit: "NW7", device: "P49" });
  });
});
