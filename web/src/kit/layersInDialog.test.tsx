// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Dialog, DialogContent, DialogHeading } from "./Dialog";
import { LayerRoot } from "./LayerRoot";
import { NumberPicker } from "./NumberPicker";
import { Select } from "./Select";

const nextFrame = () => act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));

describe("layers inside a dialog", () => {
  it("lets a Select's list be used without closing the dialog", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    function Owner() {
      const [value, setValue] = useState(1);
      return (
        <LayerRoot>
          <Dialog initialOpen>
            <DialogContent>
              <DialogHeading>Connect</DialogHeading>
              <Select
                id="rate"
                options={[
                  { value: 1, label: "One" },
                  { value: 2, label: "Two" },
                ]}
                value={value}
                onChange={(v) => {
                  onChange(v);
                  setValue(v);
                }}
              />
            </DialogContent>
          </Dialog>
        </LayerRoot>
      );
    }
    render(<Owner />);
    await nextFrame();
    await user.click(document.getElementById("rate")!);
    await user.click(screen.getByRole("option", { name: "Two" }));
    expect(onChange).toHaveBeenCalledWith(2);
    expect(screen.getByRole("dialog", { name: "Connect" })).toBeInTheDocument();
    // Escape with the list open closes the list only.
    await user.click(document.getElementById("rate")!);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Connect" })).toBeInTheDocument();
  });

  it("lets a NumberPicker's grid be used without closing the dialog", async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    render(
      <LayerRoot>
        <Dialog initialOpen>
          <DialogContent>
            <DialogHeading>Address</DialogHeading>
            <NumberPicker mode="single" options={[1, 2, 3]} onSelect={onSelect} />
          </DialogContent>
        </Dialog>
      </LayerRoot>,
    );
    await nextFrame();
    await user.click(screen.getByRole("spinbutton"));
    await user.click(screen.getByRole("button", { name: "02" }));
    expect(onSelect).toHaveBeenCalledWith(2);
    expect(screen.getByRole("dialog", { name: "Address" })).toBeInTheDocument();
  });
});
