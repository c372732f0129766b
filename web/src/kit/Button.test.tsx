// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FileOpenButton } from "./Button";
import { ButtonGroup } from "./ButtonGroup";
import { CollapsibleSection } from "./CollapsibleSection";

describe("FileOpenButton", () => {
  const fileInput = (container: HTMLElement) => container.querySelector("input[type=file]") as HTMLInputElement;

  it("reports the same file picked twice both times", async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    const { container } = render(
      <FileOpenButton onOpen={onOpen} accept=".dff">
        Open
      </FileOpenButton>,
    );
    const file = new File(["x"], "form.dff");
    await user.upload(fileInput(container), file);
    await user.upload(fileInput(container), file);
    expect(onOpen.mock.calls).toEqual([[file], [file]]);
    expect(fileInput(container).files).toHaveLength(0);
  });

  it.each([
    ["without onOpen", {}, true],
    ["with onOpen", { onOpen: () => {} }, false],
    ["disabled with onOpen", { onOpen: () => {}, disabled: true }, true],
    ["enabled on request without onOpen", { disabled: false }, false],
  ])("is %s %s", (_, props, disabled) => {
    render(<FileOpenButton {...props}>Open</FileOpenButton>);
    expect(screen.getByRole("button", { name: "Open" }).hasAttribute("disabled")).toBe(disabled);
  });
});

describe("ButtonGroup", () => {
  it("reports every click, also on the selected option, and marks only the selected one", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const options = [
      { label: "One", value: "1" },
      { label: "Two", value: "2" },
    ];
    render(<ButtonGroup options={options} value="1" onChange={onChange} />);
    await user.click(screen.getByRole("button", { name: "One" }));
    await user.click(screen.getByRole("button", { name: "Two" }));
    expect(onChange.mock.calls).toEqual([["1"], ["2"]]);
    expect(screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent)).toEqual(["One"]);
  });
});

describe("CollapsibleSection", () => {
  it.each([
    [false, false, true],
    [true, false, false],
    [false, true, false],
  ])("starting open %s with isEmpty %s is open after a click: %s", async (defaultOpen, isEmpty, openAfter) => {
    const user = userEvent.setup();
    const { container } = render(
      <CollapsibleSection title="Head" defaultOpen={defaultOpen} isEmpty={isEmpty}>
        Body
      </CollapsibleSection>,
    );
    await user.click(screen.getByText("Head"));
    expect((container.querySelector("details") as HTMLDetailsElement).open).toBe(openAfter);
    expect(screen.queryByText("Body") !== null).toBe(openAfter);
  });
});
