// @vitest-environment jsdom
import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ApiServerConnection } from "../../api";
import { ZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { ApiViewer } from "./ApiViewer";

const shownSpecs: (string | undefined)[] = [];
vi.mock("./ApiDescriptionViewer", () => ({
  default: ({ spec }: { spec: string | undefined }) => {
    shownSpecs.push(spec);
    return <div data-testid="viewer">{spec ?? "no document"}</div>;
  },
}));

function server(token: string, getApiSpec: () => Promise<string>) {
  return { authToken: token, getApiSpec: vi.fn(getApiSpec) } as unknown as ApiServerConnection & {
    getApiSpec: ReturnType<typeof vi.fn>;
  };
}

const page = (connection: ApiServerConnection) => (
  <ZelkServerConnectionContext.Provider value={connection}>
    <ApiViewer />
  </ZelkServerConnectionContext.Provider>
);

describe("ApiViewer", () => {
  it("hands the document unchanged to the viewer and shows the token", async () => {
    const yaml = "openapi: 3.0.0\ninfo:\n  title: Gateway\n";
    const first = server("token-1", async () => yaml);
    const view = render(page(first));
    expect(screen.getByText("Current token:")).toHaveTextContent("Current token:token-1");
    expect(await screen.findByTestId("viewer")).toHaveTextContent("openapi: 3.0.0");
    expect(shownSpecs.at(-1)).toBe(yaml);
    expect(first.getApiSpec).toHaveBeenCalledTimes(1);

    // A new server connection asks again.
    const second = server("token-2", async () => "openapi: 3.0.0\n");
    view.rerender(page(second));
    await waitFor(() => expect(shownSpecs.at(-1)).toBe("openapi: 3.0.0\n"));
    expect(screen.getByTestId("api-token")).toHaveTextContent("token-2");
    expect(second.getApiSpec).toHaveBeenCalledTimes(1);
  });

  it("leaves the viewer without a document when the request fails, token shown regardless", async () => {
    const failing = server("token-3", async () => {
      throw new TypeError("fetch failed");
    });
    render(page(failing));
    expect(await screen.findByTestId("viewer")).toHaveTextContent("no document");
    await waitFor(() => expect(failing.getApiSpec).toHaveBeenCalledTimes(1));
    expect(screen.getByTestId("api-token")).toHaveTextContent("token-3");
  });
});
