// The forms of the gateway's answers, and the rule by which an answer body
// becomes a result.

import { z } from "./zodSetup";
import { apiError, isApiErrorKind, ok, problemTypeKinds, type ApiResult, type ProblemType } from "./apiResult";
import { zelkAddrTextSchema } from "./zelkAddr";

const problemTypes = Object.keys(problemTypeKinds) as [ProblemType, ...ProblemType[]];

export const problemSchema = z.object({
  type: z.enum(problemTypes),
  title: z.string(),
  detail: z.string(),
});
export type Problem = z.infer<typeof problemSchema>;

const data = <T>(value: z.ZodType<T>) =>
  z.object({ data: value }).transform((body) => body.data as T);

export const typeEnquirySchema = data(z.string());
export const parameterSchema = data(z.number().int().min(0).max(65535));
export const bitSchema = data(z.boolean());
export const rangeSchema = data(z.array(z.number()));
export const stringSchema = data(z.string());

export const serialPortsSchema = z.array(z.string());

export const cfgProgressSchema = z
  .object({ progress: z.number().min(0).max(1), write_successful: z.boolean() })
  .transform((body) => ({ progress: body.progress, writeSuccessful: body.write_successful }));
export type CfgProgress = z.output<typeof cfgProgressSchema>;

const timeSchema = z.string().transform((text, ctx) => {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) {
    ctx.addIssue({ code: "custom", message: "Invalid timestamp" });
    return z.NEVER;
  }
  return date;
});

const dataValue = <T extends z.ZodType>(value: T) =>
  z.union([
    z.literal("notApplicable"),
    z.literal("none"),
    z.object({ time: timeSchema, value }),
    z.object({ time: timeSchema, error: problemSchema }),
  ]);

export type DataValue<T> =
  | "notApplicable"
  | "none"
  | { time: Date; value: T }
  | { time: Date; error: Problem };

// Further members of a module record are dropped.
export const moduleInfoSchema = z.object({
  deviceType: dataValue(z.string()),
  fwVer: dataValue(z.string()),
  variant: dataValue(z.number()),
  option: dataValue(z.number()),
  serialNr: dataValue(z.number()),
});
export type ModuleInfo = z.output<typeof moduleInfoSchema>;

export const agentStateSchema = z.strictObject({
  active: z.boolean(),
  modules: z.record(z.string(), moduleInfoSchema).transform((modules, ctx) => {
    const pairs = [];
    for (const [text, module] of Object.entries(modules)) {
      const addr = zelkAddrTextSchema.safeParse(text);
      if (!addr.success) {
        ctx.addIssue({ code: "custom", message: "Invalid ZELK address" });
        return z.NEVER;
      }
      pairs.push([addr.data, module] as const);
    }
    return pairs;
  }),
});
export type AgentState = z.output<typeof agentStateSchema>;

// Thrown for an answer of a form that nobody expects.
export class UnexpectedAnswerError extends Error {
  override name = "UnexpectedAnswerError";
}

// A kind name as a JSON text gives that kind; a problem body gives the kind
// of its type; a body of the expected form gives its value.
export function readBody<T>(body: unknown, schema: z.ZodType<T>): ApiResult<T> {
  if (isApiErrorKind(body)) return apiError(body);
  const problem = problemSchema.safeParse(body);
  if (problem.success) return apiError(problemTypeKinds[problem.data.type]);
  const value = schema.safeParse(body);
  if (value.success) return ok(value.data);
  throw new UnexpectedAnswerError(`Unexpected answer: ${JSON.stringify(body)}`);
}

export function readJsonText<T>(text: string, schema: z.ZodType<T>): ApiResult<T> {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new UnexpectedAnswerError(`Answer is not JSON: ${text.slice(0, 200)}`);
  }
  return readBody(body, schema);
}

export async function readResponse<T>(response: Response, schema: z.ZodType<T>): Promise<ApiResult<T>> {
  return readJsonText(await response.text(), schema);
}
