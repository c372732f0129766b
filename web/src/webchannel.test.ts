import { describe, expect, it } from "vitest";
import { WebChannel, type ChannelTransport } from "./webchannel";

// The shell's side of the channel, answering as the shell does: the object
// list on init, a method's return value, and signals for connected listeners.
function fakeShell() {
  const sent: Record<string, unknown>[] = [];
  const transport: ChannelTransport = {
    onmessage: null,
    send(text: string) {
      const message = JSON.parse(text);
      sent.push(message);
      const reply = (data: unknown) =>
        queueMicrotask(() => transport.onmessage?.({ data: JSON.stringify({ type: 10, id: message.id, data }) }));
      if (message.type === 3) {
        reply({
          framework: {
            methods: [["deleteLater", 2], ["windowSetTitle", 7], ["windowSetTitle", 8], ["osType", 9]],
            signals: [["destroyed", 0], ["closeRequested", 5]],
            properties: [],
            enums: {},
          },
        });
      } else if (message.type === 6) {
        reply(message.method === 9 ? { ok: "linux" } : { ok: message.args });
      }
    },
  };
  const emit = (signal: number, args: unknown[] = []) =>
    transport.onmessage?.({ data: JSON.stringify({ type: 1, object: "framework", signal, args }) });
  return { transport, sent, emit };
}

describe("WebChannel", () => {
  it("calls methods by name with their arguments and answers each call by its id", async () => {
    const shell = fakeShell();
    const objects = await new WebChannel(shell.transport).ready;
    const framework = objects.get("framework")!;
    const [os, title] = await Promise.all([framework.call("osType"), framework.call("windowSetTitle", "ZELK")]);
    expect(os).toEqual({ ok: "linux" });
    expect(title).toEqual({ ok: ["ZELK"] });
    // An overloaded name goes to its first index.
    expect(shell.sent.find((m) => m.type === 6 && m.method === 7)).toBeTruthy();
    await expect(framework.call("spawnProcess")).rejects.toThrow("does not exist");
  });

  it("connects a signal once and delivers it to every listener", async () => {
    const shell = fakeShell();
    const framework = (await new WebChannel(shell.transport).ready).get("framework")!;
    const heard: string[] = [];
    framework.on("closeRequested", () => heard.push("a"));
    framework.on("closeRequested", () => heard.push("b"));
    expect(shell.sent.filter((m) => m.type === 7)).toEqual([{ type: 7, object: "framework", signal: 5 }]);
    shell.emit(5);
    shell.emit(0);
    expect(heard).toEqual(["a", "b"]);
  });
});
