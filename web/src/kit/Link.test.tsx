// @vitest-environment jsdom
import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Link } from "./Link";

const openUrl = vi.hoisted(() => vi.fn((_url: string) => Promise.resolve()));
vi.mock("../framework", () => ({ opener: { openUrl } }));

beforeEach(() => openUrl.mockClear());

describe("Link", () => {
  it.each([
    ["_blank", "https://en.wikipedia.org/wiki/Line_length", "https://en.wikipedia.org/wiki/Line_length"],
    ["help", "/manual.html", `${window.location.origin}/manual.html`],
  ])("opens a link with the target %s through the platform opener", async (target, href, url) => {
    render(
      <Link href={href} target={target}>
        Manual
      </Link>,
    );
    const link = screen.getByRole("link", { name: "Manual" });
    const clicked = fireEvent.click(link);
    expect(clicked).toBe(false);
    expect(openUrl.mock.calls).toEqual([[url]]);
    fireEvent(link, new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }));
    expect(openUrl).toHaveBeenCalledTimes(2);
  });

  it("leaves a link within the window to the page", async () => {
    render(<Link href="#section">Section</Link>);
    await userEvent.click(screen.getByRole("link", { name: "Section" }));
    expect(openUrl).not.toHaveBeenCalled();
    expect(window.location.hash).toBe("#section");
  });
});
