import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

const apiDocument = `openapi: 3.0.0
info:
  title: Gateway API
  version: 1.0.0
paths:
  /bus/{connection}/memory:
    get:
      summary: Read a parameter
      responses:
        "200":
          description: The value
`;

test("the API Viewer shows the current token and renders the API description", async ({ page }, testInfo) => {
  const api = await MockApi.start();
  try {
    api.on("GET", "api", { text: apiDocument, contentType: "application/yaml" });
    await page.goto(`/harness/?page=api-viewer&server=${api.serverAddress}&token=${encodeURIComponent(api.token)}`);
    await expect(page.getByTestId("api-token")).toHaveText(api.token);
    await expect(page.getByText("Gateway API")).toBeVisible();
    await expect(page.getByText("/bus/{connection}/memory")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath("api-viewer.png") });
    const asked = api.requestsTo("GET", "api");
    expect(asked).toHaveLength(1);
    expect(asked[0].headers.authorization).toBe(`Bearer ${api.token}`);
  } finally {
    await api.close();
  }
});
