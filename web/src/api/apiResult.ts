// The uniform result of every API operation: a value, or one of the kinds of
// failure whose texts stand under `common.zelk.error`.

export const apiErrorKinds = [
  "silent",
  "doubleAddressing",
  "busShorted",
  "zelkNetError",
  "invalidReply",
  "failedSending",
  "networkError",
  "centralUnreachable",
  "unknownCentralZelkAddr",
  "disconnected",
  "zelkServerError",
] as const;

export type ApiErrorKind = (typeof apiErrorKinds)[number];

export type ApiResult<T> = { type: "ok"; value: T } | { type: "error"; error: ApiErrorKind };

export const ok = <T>(value: T): ApiResult<T> => ({ type: "ok", value });
export const apiError = <T = never>(error: ApiErrorKind): ApiResult<T> => ({ type: "error", error });

export function isApiErrorKind(value: unknown): value is ApiErrorKind {
  return typeof value === "string" && (apiErrorKinds as readonly string[]).includes(value);
}

// The problem types that the gateway answers for bus failures.
export const problemTypeKinds = {
  "/errors/silent": "silent",
  "/errors/double-addressing": "doubleAddressing",
  "/errors/bus-shorted": "busShorted",
  "/errors/zelk-net-error": "zelkNetError",
  "/errors/invalid-reply": "invalidReply",
  "/errors/failed-sending": "failedSending",
  "/errors/network-error": "networkError",
  "/errors/central-unreachable": "centralUnreachable",
  "/errors/unknown-central-zelk-addr": "unknownCentralZelkAddr",
} as const satisfies Record<string, ApiErrorKind>;

export type ProblemType = keyof typeof problemTypeKinds;
