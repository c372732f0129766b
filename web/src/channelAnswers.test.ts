import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { AnsweredCalls } from "./channelAnswers";
import type { ChannelObject } from "./webchannel";

// A shell object that takes calls, gives each caller a number of its own and
// lets the test answer the calls by signal.
function fakeObject() {
  const listeners = new Map<string, ((...args: unknown[]) => void)[]>();
  const sent: unknown[][] = [];
  let nextCaller = 1;
  const object: ChannelObject = {
    call: (method, ...args) => {
      if (method === "caller") return Promise.resolve(nextCaller++);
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
    const calls = await AnsweredCalls.open("framework", shell.object);
    const first = calls.call<string>((caller, id) => shell.object.call("fsReadTextFile", caller, id, "a.scp"));
    const second = calls.call<string>((caller, id) => shell.object.call("fsReadTextFile", caller, id, "b.scp"));
    await Promise.resolve();
    expect(shell.sent).toEqual([[1, 1, "a.scp"], [1, 2, "b.scp"]]);
    const text = JSON.stringify({ ok: "x".repeat(10) + "\u{1F600}" });
    shell.emit("answered_part", 1, 1, text.slice(0, 5));
    shell.emit("answered_part", 1, 2, '{"ok":');
    shell.emit("answered_part", 1, 1, text.slice(5, 12));
    shell.emit("answered", 1, 2, '"second"}');
    shell.emit("answered", 1, 1, text.slice(12));
    await expect(second).resolves.toBe("second");
    await expect(first).resolves.toBe("x".repeat(10) + "\u{1F600}");
  });

  it("rejects with the shell's error, or when the answer is no envelope", async () => {
    const shell = fakeObject();
    const calls = await AnsweredCalls.open("ipc", shell.object);
    const cases: [string, string][] = [
      ['{"error":"File too large"}', "File too large"],
      ["null", "ipc: no answer"],
      ['{"ok":', "ipc: no answer"],
    ];
    for (const [reply, error] of cases) {
      const answer = calls.call((caller, id) => shell.object.call("invoke", caller, id));
      await Promise.resolve();
      shell.emit("answered", ...shell.sent.at(-1)!.slice(0, 2), reply);
      await expect(answer).rejects.toThrow(error);
    }
  });

  it("ignores parts and answers of calls it did not make, and a failed send leaves nothing pending", async () => {
    const shell = fakeObject();
    const calls = await AnsweredCalls.open("framework", shell.object);
    shell.emit("answered_part", 1, 7, "stray");
    shell.emit("answered", 1, 7, '{"ok":1}');
    await expect(calls.call(() => Promise.reject(new Error("gone")))).rejects.toThrow("gone");
    const answer = calls.call<number>((caller, id) => shell.object.call("fsExists", caller, id));
    await Promise.resolve();
    shell.emit("answered", 1, 2, '{"ok":2}');
    await expect(answer).resolves.toBe(2);
  });

  // A page that reloads numbers its calls from 1 again. Parts of the answers
  // to the document before, under the same ids, may still come: the new
  // document's calls each get their own answer all the same.
  it("gives each call its own answer while another caller's answers under the same ids come between", async () => {
    // One answer: its caller (the document before or this one), its id and its text in parts.
    const answerOf = (caller: "before" | "now", id: number) =>
      fc
        .tuple(fc.string({ maxLength: 40 }), fc.array(fc.nat(), { maxLength: 4 }))
        .map(([value, cuts]) => {
          const text = JSON.stringify({ ok: `${caller} ${id} ${value}` });
          const at = [...new Set(cuts.map((cut) => cut % (text.length + 1)))].sort((a, b) => a - b);
          const parts = [0, ...at].map((from, i, all) => text.slice(from, all[i + 1] ?? text.length));
          return { caller, id, parts };
        });
    const run = fc
      .tuple(fc.integer({ min: 1, max: 5 }), fc.integer({ min: 1, max: 5 }))
      .chain(([before, now]) =>
        fc.tuple(
          fc.tuple(...Array.from({ length: before }, (_, i) => answerOf("before", i + 1))),
          fc.tuple(...Array.from({ length: now }, (_, i) => answerOf("now", i + 1))),
          fc.array(fc.nat(), { minLength: 64, maxLength: 64 }),
        ),
      );
    let runs = 0;
    let between = 0;
    await fc.assert(
      fc.asyncProperty(run, async ([earlier, answers, order]) => {
        const shell = fakeObject();
        // The document before took its number and made its calls, then went.
        await AnsweredCalls.open("framework", shell.object);
        const calls = await AnsweredCalls.open("framework", shell.object);
        const numbers = { before: 1, now: 2 };
        const got = answers.map(() => calls.call<string>((caller, id) => shell.object.call("fsReadFile", caller, id)));
        await Promise.resolve();
        // Every answer's parts in their order, the answers interleaved as the order says.
        const queues = [...earlier, ...answers].map((answer) => ({ ...answer, left: [...answer.parts] }));
        let step = 0;
        let met = false;
        // The ids of this document's calls not yet answered whole.
        const open = new Set(answers.map((answer) => answer.id));
        for (let waiting = queues.filter((q) => q.left.length > 0); waiting.length > 0; waiting = queues.filter((q) => q.left.length > 0)) {
          const queue = waiting[order[step++ % order.length]! % waiting.length]!;
          const part = queue.left.shift()!;
          const last = queue.left.length === 0;
          if (queue.caller === "before" && open.has(queue.id)) met = true;
          if (queue.caller === "now" && last) open.delete(queue.id);
          shell.emit(last ? "answered" : "answered_part", numbers[queue.caller], queue.id, part);
        }
        runs += 1;
        if (met) between += 1;
        const values = await Promise.all(got);
        expect(values).toEqual(answers.map((answer) => JSON.parse(answer.parts.join("")).ok));
      }),
      { numRuns: 300 },
    );
    console.log(`answered calls: ${between} of ${runs} runs had another caller's part under the id of a call not yet answered`);
    expect(between, "runs where another caller's part came under the id of a call waiting").toBeGreaterThanOrEqual(50);
  });
});
