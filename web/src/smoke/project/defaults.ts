import type { FireCell, FunctionTestSettings, Project } from "./project";

export function defaultFunctionTest(): FunctionTestSettings {
  return { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" };
}

export function newProject(): Project {
  return {
    settings: {
      projectName: "",
      watchdogTimeout: 30,
      pin: "8172",
      language: "Swedish",
      do4: { fire: false, functionTest: false, nightMode: false, sumAlarm: false },
    },
    fireCells: [],
    modules: [],
  };
}

export function newFireCell(id: number): FireCell {
  return { id, name: `Fire Cell ${id}`, functionTestSettings: defaultFunctionTest() };
}
