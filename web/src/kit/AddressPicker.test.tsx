// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AddressPicker, type AddressPickerProps, type PickedAddress } from "./AddressPicker";

function Owned(props: Omit<AddressPickerProps, "id" | "value"> & { initial?: PickedAddress }) {
  const [value, setValue] = useState<PickedAddress | undefined>(props.initial);
  return (
    <AddressPicker
      id="addr"
      {...props}
      value={value}
      onChange={(next) => {
        props.onChange?.(next);
        setValue(next);
      }}
    />
  );
}

const group = () => document.getElementById("addr-group") as HTMLInputElement;
const station = () => document.getElementById("addr-station") as HTMLInputElement;
const gridNumber = (label: string) => screen.getByRole("button", { name: label });
const gridLabels = () => screen.getAllByRole("button").map((b) => b.textContent);

describe("AddressPicker", () => {
  it("offers four groups, disabling a group taken as a whole", async () => {
    const user = userEvent.setup();
    render(<Owned disabledAddresses={[{ group: 61, station: 0 }, { group: 62, station: 4 }]} />);
    await user.click(group());
    expect(gridLabels()).toEqual(["00", "61", "62", "63"]);
    expect(gridNumber("61")).toBeDisabled();
    expect(gridNumber("62")).toBeEnabled();
  });

  it("disables a taken station only in its group", async () => {
    const user = userEvent.setup();
    const taken = [{ group: 0, station: 5 }];
    const { unmount } = render(<Owned initial={{ group: 0, station: 1 }} disabledAddresses={taken} />);
    await user.click(station());
    expect(gridNumber("05")).toBeDisabled();
    unmount();
    render(<Owned initial={{ group: 61, station: 1 }} disabledAddresses={taken} />);
    await user.click(station());
    expect(gridNumber("05")).toBeEnabled();
  });

  it.each([
    [false, 63],
    [true, 59],
  ])("with the damper flag %s offers stations 1 to %i", async (damper, last) => {
    const user = userEvent.setup();
    render(<Owned useOnlyDamperModuleAddresses={damper} />);
    await user.click(station());
    expect(gridLabels().at(0)).toBe("01");
    expect(gridLabels().at(-1)).toBe(String(last));
  });

  it("moves from group to station and lets go of the station once chosen", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Owned onChange={onChange} />);
    await user.click(group());
    await user.click(gridNumber("62"));
    expect(onChange).toHaveBeenLastCalledWith({ group: 62, station: undefined });
    expect(station()).toHaveFocus();
    await user.click(gridNumber("17"));
    expect(onChange).toHaveBeenLastCalledWith({ group: 62, station: 17 });
    expect(station()).not.toHaveFocus();
    expect([group().value, station().value]).toEqual(["62", "17"]);
  });
});
