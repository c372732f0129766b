// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ComponentType } from "react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { Dialog, DialogClose, DialogContent, DialogDescription, DialogHeading, DialogTrigger } from "./Dialog";
import { LayerRoot } from "./LayerRoot";

const nextFrame = () => act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));

function Panel() {
  return (
    <DialogContent>
      <DialogHeading>Heading</DialogHeading>
      <DialogDescription>Description</DialogDescription>
      <input aria-label="first" />
      <DialogClose variant="primary">Close</DialogClose>
    </DialogContent>
  );
}

describe("Dialog", () => {
  it("opens from its trigger, labels the panel, moves the focus in and gives it back", async () => {
    const user = userEvent.setup();
    render(
      <LayerRoot>
        <Dialog>
          <DialogTrigger asChild>
            <Button variant="primary">Open</Button>
          </DialogTrigger>
          <Panel />
        </Dialog>
      </LayerRoot>,
    );
    const trigger = screen.getByRole("button", { name: "Open" });
    expect(trigger).toHaveAttribute("data-state", "closed");
    await user.click(trigger);
    const dialog = screen.getByRole("dialog", { name: "Heading", description: "Description" });
    expect(trigger).toHaveAttribute("data-state", "open");
    expect(dialog.closest("[data-layer-root]")).not.toBeNull();
    await nextFrame();
    expect(screen.getByLabelText("first")).toHaveFocus();
    await user.tab();
    expect(screen.getByRole("button", { name: "Close" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await nextFrame();
    expect(trigger).toHaveFocus();
  });

  it.each([
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["a press outside", async (user: ReturnType<typeof userEvent.setup>) => user.click(document.body)],
  ])("asks a controlled owner to close on %s and stays open when refused", async (_, dismiss) => {
    const user = userEvent.setup();
    const onOpenChange = vi.fn();
    render(
      <Dialog open onOpenChange={onOpenChange}>
        <Panel />
      </Dialog>,
    );
    await nextFrame();
    await dismiss(user);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("closes on Escape when uncontrolled, starting from initialOpen", async () => {
    const user = userEvent.setup();
    render(
      <Dialog initialOpen>
        <Panel />
      </Dialog>,
    );
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await nextFrame();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("lets a controlled owner open and close it through its trigger and close button", async () => {
    const user = userEvent.setup();
    function Owner() {
      const [open, setOpen] = useState(false);
      return (
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogTrigger>Open</DialogTrigger>
          <Panel />
        </Dialog>
      );
    }
    render(<Owner />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  // Two dialogs open at once (a notice and the connect dialog at a window's
  // start): what the user does in the top one leaves the one beneath it alone.
  it.each([
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["a press on the top one's backdrop", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("dialog", { name: "Top", hidden: true }).parentElement!)],
    ["its own close button", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Close top", hidden: true }))],
  ])("closes only the top one of two on %s", async (_, dismiss) => {
    const user = userEvent.setup();
    const beneath = vi.fn();
    const top = vi.fn();
    function Owner() {
      const [topOpen, setTopOpen] = useState(true);
      return (
        <LayerRoot>
          <Dialog open onOpenChange={beneath}>
            <DialogContent>
              <DialogHeading>Beneath</DialogHeading>
            </DialogContent>
          </Dialog>
          <Dialog open={topOpen} onOpenChange={(open) => (top(open), setTopOpen(open))}>
            <DialogContent>
              <DialogHeading>Top</DialogHeading>
              <DialogClose>Close top</DialogClose>
            </DialogContent>
          </Dialog>
        </LayerRoot>
      );
    }
    render(<Owner />);
    await nextFrame();
    await dismiss(user);
    expect(top).toHaveBeenCalledWith(false);
    expect(beneath).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog", { name: "Top", hidden: true })).toBeNull();
    // The one beneath is the top one now, and takes Escape.
    await nextFrame();
    await user.keyboard("{Escape}");
    expect(beneath).toHaveBeenCalledWith(false);
  });

  it.each([
    ["DialogTrigger", () => <DialogTrigger>x</DialogTrigger>],
    ["DialogContent", () => <DialogContent>x</DialogContent>],
    ["DialogHeading", () => <DialogHeading>x</DialogHeading>],
    ["DialogDescription", () => <DialogDescription>x</DialogDescription>],
    ["DialogClose", () => <DialogClose>x</DialogClose>],
  ] as [string, ComponentType][])("stops when %s is used outside a Dialog", (_, Part) => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Part />)).toThrow("Dialog components must be wrapped in <Dialog />");
    quiet.mockRestore();
  });
});
