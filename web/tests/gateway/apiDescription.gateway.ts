// The API description the gateway serves, read as standard OpenAPI tools
// read it: a plain YAML 1.2 parser (no merge keys) and an OpenAPI validator.

import { validate } from "@readme/openapi-parser";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { parse } from "yaml";
import { startGateway, type Gateway } from "./gatewayProcesses";

interface Operation {
  tags?: string[];
  summary?: string;
  parameters?: { $ref?: string }[];
  requestBody?: { content?: Record<string, unknown> };
  responses?: Record<string, { description?: string; $ref?: string }>;
}
interface Description {
  paths: Record<string, Record<string, Operation>>;
  components: { parameters: Record<string, { name: string; in: string }> };
}

const net = "/net/{netCentralUnit}";
const serial = "/serial/{serialPort}";
// A module route is written once for each bus kind.
const units = (rest: string) => [`${net}/units/{zelkAddr}${rest}`, `${serial}/units/{zelkAddr}${rest}`];

// Every route of the gateway's route table and the operations the description
// writes for it. It leaves out /api and the agent route.
const routeOperations: [route: string, method: string, paths: string[]][] = [
  ["get_central_unit", "get", [`${net}/central`, `${serial}/central`]],
  ["scan_central_unit_zelk_addr", "get", [`${net}/central/scan/{zelkAddr}`]],
  ["get_bus_status", "get", [`${net}/bus-status`]],
  ["get_module_type_enquiry", "get", units("/type-enquiry")],
  ["get_central_type_enquiry", "get", [`${net}/central/type-enquiry`]],
  ...(["get", "put"] as const).flatMap((method): [string, string, string[]][] => [
    [`${method}_module_param_range`, method, units("/{memType}/param/{paramRange}")],
    [`${method}_central_param_range`, method, [`${net}/central/{memType}/param/{paramRange}`]],
    [`${method}_module_param`, method, units("/{memType}/param/{param}")],
    [`${method}_central_param`, method, [`${net}/central/{memType}/param/{param}`]],
    [`${method}_module_param_bit`, method, units("/{memType}/param/{param}/bit/{bit}")],
    [`${method}_central_param_bit`, method, [`${net}/central/{memType}/param/{param}/bit/{bit}`]],
    [`${method}_module_str`, method, units("/{memType}/string/{paramRange}")],
    [`${method}_central_str`, method, [`${net}/central/{memType}/string/{paramRange}`]],
  ]),
  ["post_module_cfg", "post", units("/cfg")],
  ["post_central_cfg", "post", [`${net}/central/cfg`]],
  ["post_general_message", "post", [`${net}/message`, `${serial}/message`]],
  ["disconnect", "delete", [net, serial]],
  ["get_available_serial_ports", "get", ["/serial"]],
];

// Schema keys the outline itself uses although OpenAPI has no such key.
const outlineOwnKey = /^\S+ must NOT have additional properties \(patten\)$/;

let gateway: Gateway | undefined;
let text: string;

beforeAll(async () => {
  gateway = await startGateway({ central: { ident_text: "NQ8 V2.10" }, modules: [] });
  text = await gateway.bus.serverConnection.getApiSpec();
}, 60_000);

afterAll(() => gateway?.stop());

describe("the served API description", () => {
  it("gives every operation of the route table its tag, parameters, body and responses in plain YAML 1.2", () => {
    const description = parse(text, { version: "1.2", merge: false }) as Description;
    const parameterName = (ref: string | undefined) =>
      description.components.parameters[(ref ?? "").replace("#/components/parameters/", "")]?.name;
    let checked = 0;
    for (const [route, method, paths] of routeOperations) {
      for (const path of paths) {
        const where = `${route}: ${method} ${path}`;
        const operation = description.paths[path]?.[method];
        expect(operation, where).toBeDefined();
        expect(operation?.tags, where).toEqual([path.startsWith("/net") ? "Net" : "Serial"]);
        expect(operation?.summary, where).toEqual(expect.any(String));
        expect(operation?.responses?.["200"]?.description, where).toEqual(expect.any(String));
        const templated = [...path.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
        expect((operation?.parameters ?? []).map((p) => parameterName(p.$ref)), where).toEqual(templated);
        if (method === "put" || method === "post") {
          expect(Object.keys(operation?.requestBody?.content ?? {}), where).toContain("application/json");
        }
        checked += 1;
      }
    }
    const written = Object.values(description.paths).reduce((n, item) => n + Object.keys(item).length, 0);
    console.log(`${checked} operations of the route table checked, of ${written} in the description`);
    expect(checked).toBe(written);
    expect(JSON.stringify(description).includes('"<<":'), "a merge key is left").toBe(false);
  });

  it("passes an OpenAPI validator but for the outline's own schema key", async () => {
    const description = parse(text, { version: "1.2", merge: false }) as object;
    const result = await validate(structuredClone(description) as never, {
      validate: { errors: { codeFrames: false } },
    });
    const messages = result.valid ? [] : result.errors.map((e) => e.message);
    expect(messages.filter((m) => !outlineOwnKey.test(m))).toEqual([]);
    expect(result.warnings).toEqual([]);
    // The validator did read the schemas: the outline's key is where it was written.
    expect(messages.length).toBeGreaterThan(0);
  });
});
