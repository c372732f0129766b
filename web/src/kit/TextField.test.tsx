// @vitest-environment jsdom
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { TextField } from "./TextField";

function setup(props: Parameters<typeof TextField>[0]) {
  const onChange = vi.fn();
  const onError = vi.fn();
  const view = render(<TextField label="Name" onChange={onChange} onError={onError} {...props} />);
  return { ...view, onChange, onError, input: screen.getByLabelText("Name") as HTMLInputElement, user: userEvent.setup() };
}

describe("TextField", () => {
  it("shows the fallback format error after the first character and reports no change", async () => {
    const { input, user, onChange, onError, container } = setup({ regex: /^$/ });
    await user.type(input, "a");
    expect(container).toHaveTextContent("* Ett fel uppstod");
    expect(onChange).not.toHaveBeenCalled();
    expect(onError).toHaveBeenLastCalledWith(true);
    expect(input).toHaveAttribute("aria-invalid", "true");
    // Emptying the field is no format error.
    await user.clear(input);
    expect(container).not.toHaveTextContent("Ett fel uppstod");
    expect(onChange).toHaveBeenLastCalledWith("", expect.anything());
    expect(onError).toHaveBeenLastCalledWith(false);
  });

  it("shows the owner's text for a format error", async () => {
    const { input, user, container } = setup({ regex: /^\d*$/, errorMessages: { FormatError: "Only digits" } });
    await user.type(input, "12x");
    expect(container).toHaveTextContent("* Only digits");
    expect(input).toHaveValue("12x");
  });

  it("checks a global pattern afresh on every edit", async () => {
    const { input, user, onChange } = setup({ regex: /^a+$/g });
    await user.type(input, "aaa");
    expect(onChange.mock.calls.map((call) => call[0])).toEqual(["a", "aa", "aaa"]);
  });

  it.each([
    ["an e-mail field holding no address", { inputType: "email" }, "not-an-address"],
    ["a number above max", { inputType: "number", max: 10 }, "11"],
  ])("gives %s the browser's own message", async (_, props, typed) => {
    const { input, user, onChange, onError, container } = setup(props);
    await user.type(input, typed);
    expect(input.validationMessage).not.toBe("");
    expect(container).toHaveTextContent(`* ${input.validationMessage}`);
    expect(onError).toHaveBeenLastCalledWith(true);
    expect(onChange).not.toHaveBeenLastCalledWith(typed, expect.anything());
  });

  it("passes edits as typed and the trimmed text once on leaving", async () => {
    const { input, user, onChange } = setup({ trim: true });
    await user.type(input, " abc ");
    expect(onChange.mock.calls.map((call) => call[0])).toEqual([" ", " a", " ab", " abc", " abc "]);
    await user.tab();
    expect(onChange).toHaveBeenCalledTimes(6);
    expect(onChange).toHaveBeenLastCalledWith("abc", expect.anything());
    expect(input).toHaveValue("abc");
    // Nothing left to trim: leaving again reports nothing.
    await user.click(input);
    await user.tab();
    expect(onChange).toHaveBeenCalledTimes(6);
  });

  it.each([
    ["valid once trimmed", " 10.0.0.1 ", "10.0.0.1", false],
    ["still invalid once trimmed", " 10.0.0. ", undefined, true],
  ])("checks the pattern again after trimming a text %s", async (_, typed, reported, inError) => {
    const { input, user, onChange, onError, container } = setup({ trim: true, regex: /^\d+(\.\d+){3}$/, errorMessages: { FormatError: "Invalid" } });
    await user.type(input, typed);
    expect(container).toHaveTextContent("* Invalid");
    await user.tab();
    expect(input).toHaveValue(typed.trim());
    expect(onError).toHaveBeenLastCalledWith(inError);
    if (reported === undefined) {
      expect(onChange).not.toHaveBeenCalled();
      expect(container).toHaveTextContent("* Invalid");
    } else {
      expect(onChange.mock.calls.map((call) => call[0])).toEqual([reported]);
      expect(container).not.toHaveTextContent("Invalid");
    }
  });

  it("judges the text shown, also one the owner puts in", async () => {
    const regex = /^\d*$/;
    const { input, user, container, rerender } = setup({ regex, errorMessages: { FormatError: "Only digits" } });
    await user.type(input, "1x");
    expect(container).toHaveTextContent("* Only digits");
    rerender(<TextField label="Name" regex={regex} errorMessages={{ FormatError: "Only digits" }} value="12" />);
    expect(container).not.toHaveTextContent("Only digits");
    rerender(<TextField label="Name" regex={regex} errorMessages={{ FormatError: "Only digits" }} value="1y" />);
    expect(input).toHaveValue("1y");
    expect(container).toHaveTextContent("* Only digits");
    expect(input).toHaveAttribute("aria-invalid", "true");
  });

  it("tells an owner that keeps the text every text it shows, valid or not", async () => {
    const onTextChange = vi.fn();
    const { input, user, onChange } = setup({ trim: true, regex: /^\d+$/, onTextChange });
    await user.type(input, " 1x");
    await user.keyboard("{Backspace}");
    await user.tab();
    expect(onTextChange.mock.calls.map((call) => call[0])).toEqual([" ", " 1", " 1x", " 1", "1"]);
    expect(onChange.mock.calls.map((call) => call[0])).toEqual(["1"]);
  });

  it("replaces typed text with a new value from the owner", async () => {
    const { input, user, rerender } = setup({ value: "first" });
    await user.type(input, " edit");
    expect(input).toHaveValue("first edit");
    rerender(<TextField label="Name" value="second" />);
    expect(input).toHaveValue("second");
  });

  it("shows the format error of a text it is given, from the start and when the owner replaces it", () => {
    const props = { label: "Name", regex: /^\d*$/, errorMessages: { FormatError: "Only digits" } };
    const { container, rerender } = render(<TextField {...props} value="70x" />);
    expect(container).toHaveTextContent("* Only digits");
    rerender(<TextField {...props} value="70" />);
    expect(container).not.toHaveTextContent("Only digits");
    rerender(<TextField {...props} value="7a" />);
    expect(container).toHaveTextContent("* Only digits");
  });

  it.each([
    ["empty and unfocused", "", false, "normal"],
    ["typed and focused", "x", true, "success"],
    ["typed and left", "x", false, "normal"],
  ])("is in the %s state", async (_, typed, stayFocused, state) => {
    const { input, user, container } = setup({});
    await user.click(input);
    if (typed) await user.type(input, typed);
    if (!stayFocused) await user.tab();
    expect(container.firstElementChild).toHaveAttribute("data-state", state);
  });
});
