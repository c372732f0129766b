import type { Locator, Page } from "@playwright/test";
import { expect } from "./fixtures";

// What the mouse finds of an open dialog where it stands, nothing scrolled: the
// panel within the window and nothing of the page over it (looked at on a grid
// of points), and each of its buttons (a list's opener is a field, not one of
// them) whole in the window and the first thing under the pointer at its centre.
export async function dialogReach(dialog: Locator) {
  return dialog.evaluate((panel) => {
    const within = (r: DOMRect) => r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
    const box = panel.getBoundingClientRect();
    const covered: string[] = [];
    for (let i = 1; i < 8; i++) {
      for (let j = 1; j < 8; j++) {
        const x = box.left + (box.width * i) / 8;
        const y = box.top + (box.height * j) / 8;
        const hit = document.elementFromPoint(x, y);
        if (hit === null || !panel.contains(hit)) covered.push(`${Math.round(x)},${Math.round(y)}`);
      }
    }
    const buttons = [...panel.querySelectorAll("button:not([aria-haspopup])")]
      .filter((button) => button.getClientRects().length > 0)
      .map((button) => {
        const r = button.getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return { name: button.textContent ?? "", whole: within(r), reached: hit !== null && button.contains(hit) };
      });
    return { panelWithinWindow: within(box), covered, buttons };
  });
}

export async function expectDialogFits(dialog: Locator, buttonNames?: string[]) {
  const reach = await dialogReach(dialog);
  if (buttonNames) expect(reach.buttons.map((b) => b.name)).toEqual(buttonNames);
  expect(reach.buttons.length).toBeGreaterThan(0);
  expect(reach).toEqual({
    panelWithinWindow: true,
    covered: [],
    buttons: reach.buttons.map(({ name }) => ({ name, whole: true, reached: true })),
  });
}

// A press of the mouse where the button stands now, as a user aims at it: no
// scrolling it into view first.
export async function clickWhereItStands(page: Page, button: Locator) {
  const box = await button.boundingBox();
  if (!box) throw new Error("the button is not shown");
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}
