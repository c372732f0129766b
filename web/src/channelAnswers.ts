// Calls of a shell object whose answers come back as its signals rather than
// as the channel's return value: a call carries an id, and its answer comes
// as `answered` with that id, after `answered_part` for every earlier part of
// a long one (a file of megabytes, a form's JSON). The text joined is
// {ok: value} or {error: message}.
//
// Every document of a window numbers its calls from 1 again, so the calls
// also carry the caller's number, which the shell gives each caller once:
// answers come back with it, and those of another caller (one of the
// document before a reload) are not this one's.

import type { ChannelObject } from "./webchannel";

type Envelope = { ok?: unknown; error?: string };

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };

export class AnsweredCalls {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly parts = new Map<number, string[]>();

  // The calls of one caller of this document, under the number the shell gives it.
  static async open(name: string, object: ChannelObject): Promise<AnsweredCalls> {
    const caller = await object.call("caller");
    if (typeof caller !== "number") throw new Error(`${name}: no caller number`);
    return new AnsweredCalls(name, caller, object);
  }

  private constructor(
    private readonly name: string,
    private readonly caller: number,
    object: ChannelObject,
  ) {
    object.on("answered_part", (caller, id, part) => {
      if (caller !== this.caller || !this.pending.has(id as number)) return;
      const received = this.parts.get(id as number) ?? [];
      received.push(part as string);
      this.parts.set(id as number, received);
    });
    object.on("answered", (caller, id, reply) => {
      if (caller !== this.caller) return;
      const call = this.pending.get(id as number);
      if (!call) return;
      this.pending.delete(id as number);
      const earlier = this.parts.get(id as number) ?? [];
      this.parts.delete(id as number);
      let answer: Envelope | null;
      try {
        answer = JSON.parse(earlier.join("") + (reply as string)) as Envelope | null;
      } catch {
        answer = null;
      }
      if (!answer || typeof answer !== "object") call.reject(new Error(`${this.name}: no answer`));
      else if (answer.error !== undefined) call.reject(new Error(answer.error));
      else call.resolve(answer.ok);
    });
  }

  // Sends a call with a fresh id (`send` hands it to the shell with the
  // caller's number); resolves with the answer's value, rejects with its
  // error text.
  async call<T>(send: (caller: number, id: number) => Promise<unknown>): Promise<T> {
    const id = this.nextId++;
    const answer = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    try {
      await send(this.caller, id);
    } catch (error) {
      this.pending.delete(id);
      throw error;
    }
    return (await answer) as T;
  }
}
