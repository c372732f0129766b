export * from "./apiResult";
export * from "./apiServerConnection";
export * from "./connectionProps";
export * from "./schemas";
export * from "./zelkAddr";
export * from "./zelkBusConnection";
export * from "./zelkUnitConnection";
