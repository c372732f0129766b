// @vitest-environment jsdom
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiServerConnection } from "../../api/apiServerConnection";
import { useZelkConnectionContext, ZelkConnectionProvider } from "../../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { WebDff } from "./WebDff";

const framework = vi.hoisted(() => ({ dialog: { open: vi.fn() } }));
const ipc = vi.hoisted(() => ({ api: { get_dff_json: vi.fn() } }));
vi.mock("../../framework", () => framework);
vi.mock("../../ipc", () => ipc);

const font = { "Font.Color": "clBlack", "Font.Height": -11, "Font.Name": "Arial", "Font.Style": [] };
const formWith = (caption: string) => ({
  Type: "TZELKForm",
  ...font,
  Children: [{ Type: "TLabel", Left: 0, Top: 0, Width: 50, Height: 13, Caption: caption, Children: [] }],
});

function ConnectionRequest() {
  return <span data-testid="requested">{String(useZelkConnectionContext().connectionRequested)}</span>;
}

function Window({ children }: { children: ReactNode }) {
  return (
    <ZelkServerConnectionContext.Provider value={new ApiServerConnection("127.0.0.1:1", "t")}>
      <ZelkConnectionProvider onWillClose={() => () => {}}>
        <ConnectionRequest />
        {children}
      </ZelkConnectionProvider>
    </ZelkServerConnectionContext.Provider>
  );
}

beforeEach(() => {
  framework.dialog.open.mockReset();
  ipc.api.get_dff_json.mockReset();
});

describe("WebDff", () => {
  it("converts the chosen file, shows its form and asks for a unit", async () => {
    framework.dialog.open.mockResolvedValue("/forms/a.dff");
    ipc.api.get_dff_json.mockResolvedValue(formWith("first form"));
    render(<WebDff />, { wrapper: Window });
    expect(screen.getByTestId("requested")).toHaveTextContent("false");
    await userEvent.setup().click(screen.getByRole("button"));
    await screen.findByText("first form");
    expect(framework.dialog.open).toHaveBeenCalledWith({ multiple: false, directory: false });
    expect(ipc.api.get_dff_json).toHaveBeenCalledWith("/forms/a.dff");
    expect(screen.getByTestId("requested")).toHaveTextContent("true");
  });

  it("removes the shown form when choosing again, and shows none after a cancel or a failed conversion", async () => {
    framework.dialog.open.mockResolvedValueOnce("/forms/a.dff").mockResolvedValueOnce(null).mockResolvedValueOnce("/forms/bad.dff");
    ipc.api.get_dff_json.mockResolvedValueOnce(formWith("first form")).mockRejectedValueOnce(new Error("Dff parse error"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<WebDff />, { wrapper: Window });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button"));
    await screen.findByText("first form");
    await user.click(screen.getByRole("button"));
    await waitFor(() => expect(screen.queryByText("first form")).toBeNull());
    await user.click(screen.getByRole("button"));
    await waitFor(() => expect(ipc.api.get_dff_json).toHaveBeenCalledTimes(2));
    expect(screen.queryByTestId("dff-viewer")).toBeNull();
  });
});
