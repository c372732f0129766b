// @vitest-environment jsdom
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { moduleDefinitions } from "../../catalogue/moduleDefinitions";
import { DataPointList } from "./DataPointList";

function choose(content: string) {
  const input = document.querySelector('input[type="file"]') as HTMLInputElement;
  const file = new File([content], "module.json", { type: "application/json" });
  fireEvent.change(input, { target: { files: [file] } });
}

const definitionOf = (product: keyof typeof moduleDefinitions) =>
  JSON.stringify({ ramSize: 64, eepromSize: 16384, schemaVersion: "zelkV1", dataPoints: moduleDefinitions[product] });

describe("DataPointList", () => {
  it("shows the blocks of a built-in table written out as a definition file", async () => {
    render(<DataPointList />);
    expect(screen.getByRole("button", { name: "Select module definition" })).toBeEnabled();
    choose(definitionOf("GV8"));
    await screen.findByTestId("block-$0000");
    // GV8: parameters 0 to 9 and the counters at 24 to 31 lie in blocks 0 and 16; the texts from 256 on.
    expect(screen.getAllByTestId(/^block-/).map((block) => block.dataset.testid)).toEqual([
      "block-$0000", "block-$0010", "block-$0100", "block-$0110", "block-$0120",
    ]);
    const first = screen.getByTestId("block-$0000");
    const baudrate = within(first).getByRole("button", { name: "baudrate" });
    // Bits 8 to 11 of parameter 0: columns 5 to 8 of the strip, bit 15 leftmost.
    expect(baudrate.style.gridColumn).toBe("5 / span 4");
    expect(within(first).getByRole("button", { name: "digitalInput1" }).style.gridColumn).toBe(`${9 * 16 + 16} / span 1`);
    expect(within(first).getByRole("button", { name: "reboot" }).style.gridColumn).toBe("1 / span 16");
    expect(screen.getByText("JSON")).toBeInTheDocument();
  });

  it("opens a block's parameters with a selection and shows the selected fields", async () => {
    render(<DataPointList />);
    choose(definitionOf("GZ5-1_004"));
    const first = await screen.findByTestId("block-$0000");
    expect(within(first).queryByTestId("fields-baudrate")).toBeNull();
    await userEvent.click(within(first).getAllByRole("button", { name: "baudrate" })[0]);
    const fields = within(first).getByTestId("fields-baudrate");
    expect(fields).toHaveTextContent('type: "enum"');
    expect(fields).toHaveTextContent("defaultValue: 7");
    expect(fields).not.toHaveTextContent("param:");
    expect(within(first).getAllByRole("button", { name: "baudrate" })[0]).toHaveAttribute("aria-pressed", "true");
    await userEvent.click(within(first).getAllByRole("button", { name: "baudrate" })[0]);
    expect(within(first).queryByTestId("fields-baudrate")).toBeNull();
  });

  it("empties the selection when the same definition is loaded again", async () => {
    render(<DataPointList />);
    choose(definitionOf("GZ5-1_004"));
    const first = await screen.findByTestId("block-$0000");
    await userEvent.click(within(first).getAllByRole("button", { name: "baudrate" })[0]);
    expect(within(first).getByTestId("fields-baudrate")).toBeInTheDocument();
    choose(definitionOf("GZ5-1_004"));
    await waitFor(() => expect(screen.queryByTestId("fields-baudrate")).toBeNull());
    expect(within(screen.getByTestId("block-$0000")).getAllByRole("button", { name: "baudrate" })[0]).toHaveAttribute("aria-pressed", "false");
  });

  it("logs the report of a file that fails the format and shows only the raw view", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<DataPointList />);
    choose(JSON.stringify({ ramSize: 0, eepromSize: 0, schemaVersion: "zelkV2", dataPoints: {} }));
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(String(error.mock.calls[0][0])).toContain("does not match");
    expect(screen.getByText("JSON")).toBeInTheDocument();
    expect(screen.queryByTestId(/^block-/)).toBeNull();
    error.mockRestore();
  });

  it("leaves the page as it was for a file that is not JSON", async () => {
    render(<DataPointList />);
    choose(definitionOf("NW7"));
    await screen.findByTestId("block-$0000");
    choose("{ not json");
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByTestId("block-$0000")).toBeInTheDocument();
  });
});
