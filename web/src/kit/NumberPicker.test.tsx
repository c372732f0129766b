// @vitest-environment jsdom
import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { NumberPicker } from "./NumberPicker";

const oneTo99 = Array.from({ length: 99 }, (_, i) => i + 1);
const oneTo63 = oneTo99.slice(0, 63);

function gridNumber(label: string) {
  return screen.getByRole("button", { name: label });
}

describe("NumberPicker, ranges mode", () => {
  function Ranges({ initial, onSelect, disabled }: { initial: number[]; onSelect: (v: number[]) => void; disabled?: number[] }) {
    const [value, setValue] = useState(initial);
    return (
      <NumberPicker
        mode="ranges"
        options={oneTo99}
        value={value}
        disabledOptions={disabled && new Set(disabled)}
        onSelect={(next) => {
          onSelect(next);
          setValue(next);
        }}
      />
    );
  }

  function setup(initial: number[], disabled?: number[]) {
    const onSelect = vi.fn();
    render(<Ranges initial={initial} onSelect={onSelect} disabled={disabled} />);
    return { onSelect, input: screen.getByRole("textbox") as HTMLInputElement, user: userEvent.setup() };
  }

  it("shows its list in text form and reports what is typed as it changes", async () => {
    const { input, user, onSelect } = setup([1, 2, 3, 5]);
    expect(input).toHaveValue("1-3, 5");
    await user.clear(input);
    await user.type(input, "10–12 , 20");
    expect(onSelect).toHaveBeenLastCalledWith([10, 11, 12, 20]);
    // Typed text stays as typed until a commit.
    expect(input).toHaveValue("10–12 , 20");
    await user.keyboard("{Enter}");
    expect(input).toHaveValue("10-12, 20");
    await user.clear(input);
    await user.type(input, "0-150");
    expect(onSelect).toHaveBeenLastCalledWith(oneTo99);
  });

  it("selects its text on focus and reports only when the parsed list changes", async () => {
    const { input, user, onSelect } = setup([1, 2, 3, 5]);
    await user.click(input);
    await user.keyboard("1-3, 5");
    // "1-" and "1-3, " parse to what the one before them gave.
    expect(onSelect.mock.calls.map((call) => call[0])).toEqual([[1], [1, 2, 3], [1, 2, 3, 5]]);
  });

  it("toggles a dragged range against the start number and commits on release anywhere", async () => {
    const { input, onSelect, user } = setup([1, 2, 3, 5]);
    await user.click(input);
    fireEvent.mouseDown(gridNumber("02"));
    fireEvent.mouseEnter(gridNumber("03"));
    fireEvent.mouseEnter(gridNumber("04"));
    // Drawn toggled while dragging: 2 was chosen, so 2 to 4 are drawn unchosen.
    expect(gridNumber("03")).toHaveAttribute("aria-pressed", "false");
    expect(gridNumber("05")).toHaveAttribute("aria-pressed", "true");
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.mouseUp(document.body);
    expect(onSelect).toHaveBeenLastCalledWith([1, 5]);
    expect(input).toHaveValue("1, 5");
    expect(input).toHaveFocus();
    // The grid stays open; a click on one number toggles it.
    fireEvent.mouseDown(gridNumber("09"));
    fireEvent.mouseUp(gridNumber("09"));
    expect(onSelect).toHaveBeenLastCalledWith([1, 5, 9]);
  });

  it("takes a disabled number crossed by a drag and becomes invalid once left", async () => {
    const { input, onSelect, user } = setup([], [3]);
    await user.click(input);
    fireEvent.mouseDown(gridNumber("02"));
    fireEvent.mouseEnter(gridNumber("04"));
    fireEvent.mouseUp(document.body);
    expect(onSelect).toHaveBeenLastCalledWith([2, 3, 4]);
    expect(input).not.toHaveAttribute("aria-invalid");
    await user.tab();
    expect(input).toHaveAttribute("aria-invalid", "true");
  });
});

describe("NumberPicker, single mode", () => {
  function Single({ onSelect }: { onSelect: (v: number | undefined) => void }) {
    const [value, setValue] = useState<number | undefined>();
    return (
      <NumberPicker
        mode="single"
        options={oneTo63}
        value={value}
        onSelect={(next) => {
          onSelect(next);
          setValue(next);
        }}
      />
    );
  }

  function setup() {
    const onSelect = vi.fn();
    render(
      <>
        <Single onSelect={onSelect} />
        <button type="button">elsewhere</button>
      </>,
    );
    return { onSelect, input: screen.getByRole("spinbutton") as HTMLInputElement, user: userEvent.setup() };
  }

  it("reports the typed number on Enter and shows it in two digits once passed back", async () => {
    const { input, user, onSelect } = setup();
    await user.click(input);
    await user.keyboard("7{Enter}");
    expect(onSelect).toHaveBeenLastCalledWith(7);
    expect(input).toHaveValue(7);
    expect(input.value).toBe("07");
    expect(screen.queryByRole("button", { name: "07" })).toBeNull();
  });

  it("reports no number for a number outside the options and shows the ring once left", async () => {
    const { input, user, onSelect } = setup();
    await user.click(input);
    await user.keyboard("64");
    expect(input).not.toHaveAttribute("aria-invalid");
    await user.click(screen.getByRole("button", { name: "elsewhere" }));
    expect(onSelect).toHaveBeenLastCalledWith(undefined);
    expect(input).toHaveAttribute("aria-invalid", "true");
  });

  it("reports a clicked grid number and leaves the grid", async () => {
    const { input, user, onSelect } = setup();
    await user.click(input);
    await user.click(gridNumber("12"));
    expect(onSelect).toHaveBeenLastCalledWith(12);
    expect(input.value).toBe("12");
    expect(input).toHaveFocus();
    expect(screen.queryByRole("button", { name: "12" })).toBeNull();
  });

  it("shows no grid while disabled", async () => {
    render(<NumberPicker mode="single" options={oneTo63} disabled />);
    fireEvent.focus(screen.getByRole("spinbutton"));
    expect(screen.queryByRole("button", { name: "01" })).toBeNull();
  });
});
