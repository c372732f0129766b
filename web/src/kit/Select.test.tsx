// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Select } from "./Select";

const options = [
  { value: 1, label: "Apple" },
  { value: 2, label: "Banana", title: "Yellow banana" },
  { value: 3, label: "Blueberry" },
  { value: 4, label: "Cherry" },
];

function setup(value?: number, placeholder?: string) {
  const onChange = vi.fn();
  render(<Select id="fruit" options={options} value={value} onChange={onChange} placeholder={placeholder} />);
  const control = document.getElementById("fruit") as HTMLButtonElement;
  return { onChange, control };
}

const active = () => document.activeElement?.textContent;

describe("Select", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [2, undefined, "Yellow banana"],
    [3, undefined, "Blueberry"],
    [9, "Pick one", "Pick one"],
    [9, undefined, "\u00a0"],
  ])("with value %j and placeholder %j shows %j", async (value, placeholder, shown) => {
    const { control } = setup(value, placeholder);
    expect(control.textContent).toBe(shown);
    await userEvent.setup().click(control);
    const marked = screen.getAllByRole("option").filter((o) => o.getAttribute("aria-selected") === "true");
    expect(marked.map((o) => o.textContent)).toEqual(value === 9 ? [] : [options[value - 1].label]);
  });

  it("moves with the arrows without wrapping past the ends and chooses with Enter", async () => {
    const user = userEvent.setup();
    const { control, onChange } = setup(1);
    control.focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    // The list moves the focus to the chosen option in the next frame.
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(active()).toBe("Apple");
    await user.keyboard("{ArrowUp}");
    expect(active()).toBe("Apple");
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(active()).toBe("Cherry");
    await user.keyboard("{Enter}");
    expect(onChange).toHaveBeenCalledExactlyOnceWith(4);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(control).toHaveFocus();
  });

  it("starts a new type-ahead 750 ms after the last key", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { control } = setup(1);
    await user.click(control);
    await user.keyboard("bl");
    expect(active()).toBe("Blueberry");
    act(() => vi.advanceTimersByTime(700));
    await user.keyboard("c");
    // Still one search: "blc" matches nothing.
    expect(active()).toBe("Blueberry");
    act(() => vi.advanceTimersByTime(800));
    await user.keyboard("c");
    expect(active()).toBe("Cherry");
  });

  it("chooses with Space except while a type-ahead goes on", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { control, onChange } = setup(1);
    await user.click(control);
    await user.keyboard("b");
    expect(active()).toBe("Banana");
    await user.keyboard(" ");
    expect(onChange).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(800));
    await user.keyboard(" ");
    expect(onChange).toHaveBeenCalledExactlyOnceWith(2);
  });

  it("chooses a type-ahead match at once while closed", async () => {
    const user = userEvent.setup();
    const { control, onChange } = setup(1);
    control.focus();
    await user.keyboard("c");
    expect(onChange).toHaveBeenCalledExactlyOnceWith(4);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("opens on a press of the mouse button and closes on Escape", async () => {
    const user = userEvent.setup();
    const { control } = setup(1);
    await user.pointer({ keys: "[MouseLeft>]", target: control });
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    await user.pointer({ keys: "[/MouseLeft]", target: control });
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("stays closed while disabled", async () => {
    const user = userEvent.setup();
    render(<Select id="fruit" options={options} value={1} disabled />);
    await user.click(document.getElementById("fruit")!);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
