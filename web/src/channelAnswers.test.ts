import { describe, expect, it } from "vitest";
import { AnsweredCalls } from "./channelAnswers";
import type { ChannelObject } from "./webchannel";

// A shell object that takes calls and lets the test answer them by signal.
function fakeObject() {
  const listeners = new Map<string, ((...args: unknown[]) => void)[]>();
  const sent: unknown[][] = [];
  const object: ChannelObject = {
    call: (_method, ...args) => {
      sent.push(args);
      return Promise.resolve(null);
    },
    on: (signal, listener) => listeners.set(signal, [...(listeners.get(signal) ?? []), listener]),
  };
  const emit = (signal: string, ...args: unknown[]) => {
    for (const listener of listeners.get(signal) ?? []) listener(...args);
  };
  return { object, sent, emit };
}

describe("AnsweredCalls", () => {
  it("joins the parts of each answer by its id, whatever the order of the answers", async () => {
    const shell = fakeObject();
    const calls = new AnsweredCalls("framework", shell.object);
    const first = calls.call<string>((id) => shell.object.call("fsReadTextFile", id, "a.scp"));
    const second = calls.call<string>((id) => shell.object.call("fsReadTextFile", id, "b.scp"));
    await Promise.resolve();
    expect(shell.sent).toEqual([[1, "a.scp"], [2, "b.scp"]]);
    const text = JSON.stringify({ ok: "x".repeat(10) + "\u{1F600}" });
    shell.emit("answered_part", 1, text.slice(0, 5));
    shell.emit("answered_part", 2, '{"ok":');
    shell.emit("answered_part", 1, text.slice(5, 12));
    shell.emit("answered", 2, '"second"}');
    shell.emit("answered", 1, text.slice(12));
    await expect(second).resolves.toBe("second");
    await expect(first).resolves.toBe("x".repeat(10) + "\u{1F600}");
  });

  it("rejects with the shell's error, or when the answer is no envelope", async () => {
    const shell = fakeObject();
    const calls = new AnsweredCalls("ipc", shell.object);
    const cases: [string, string][] = [
      ['{"error":"File too large"}', "File too large"],
      ["null", "ipc: no answer"],
      ['{"ok":', "ipc: no answer"],
    ];
    for (const [reply, error] of cases) {
      const answer = calls.call((id) => shell.object.call("invoke", id));
      await Promise.resolve();
      shell.emit("answered", shell.sent.at(-1)![0], reply);
      await expect(answer).rejects.toThrow(error);
    }
  });

  it("ignores parts and answers of calls it did not make, and a failed send leaves nothing pending", async () => {
    const shell = fakeObject();
    const calls = new AnsweredCalls("framework", shell.object);
    shell.emit("answered_part", 7, "stray");
    shell.emit("answered", 7, '{"ok":1}');
    await expect(calls.call(() => Promise.reject(new Error("gone")))).rejects.toThrow("gone");
    const answer = calls.call<number>((id) => shell.object.call("fsExists", id));
    await Promise.resolve();
    shell.emit("answered", 2, '{"ok":2}');
    await expect(answer).resolves.toBe(2);
  });
});
