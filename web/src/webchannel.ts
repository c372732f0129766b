// A small client of the shell's web channel: it lists the objects that the
// shell registered for this window and lets the page call their methods and
// listen to their signals. Messages are JSON texts on the transport that the
// webview puts on `qt.webChannelTransport`.

export interface ChannelTransport {
  send(message: string): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

const enum MessageType {
  Signal = 1,
  PropertyUpdate = 2,
  Init = 3,
  Idle = 4,
  InvokeMethod = 6,
  ConnectToSignal = 7,
  Response = 10,
}

interface ObjectInfo {
  methods: [string, number][];
  signals: [string, number][];
}

export interface ChannelObject {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  on(signal: string, listener: (...args: unknown[]) => void): void;
}

export class WebChannel {
  private nextId = 1;
  private readonly pending = new Map<number, (data: unknown) => void>();
  private readonly listeners = new Map<string, ((...args: unknown[]) => void)[]>();
  private readonly objects = new Map<string, ChannelObject>();
  readonly ready: Promise<Map<string, ChannelObject>>;

  constructor(private readonly transport: ChannelTransport) {
    transport.onmessage = (event) => this.receive(event.data);
    this.ready = this.request({ type: MessageType.Init }).then((data) => {
      const infos = (data ?? {}) as Record<string, ObjectInfo>;
      for (const [name, info] of Object.entries(infos)) {
        this.objects.set(name, this.makeObject(name, info));
      }
      this.transport.send(JSON.stringify({ type: MessageType.Idle }));
      return this.objects;
    });
  }

  private request(message: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.transport.send(JSON.stringify({ ...message, id }));
    });
  }

  private receive(raw: unknown) {
    const message = (typeof raw === "string" ? JSON.parse(raw) : raw) as {
      type: number;
      id?: number;
      data?: unknown;
      object?: string;
      signal?: number;
      args?: unknown[];
    };
    if (message.type === MessageType.Response && message.id !== undefined) {
      const resolve = this.pending.get(message.id);
      this.pending.delete(message.id);
      resolve?.(message.data);
    } else if (message.type === MessageType.Signal) {
      const key = `${message.object}:${message.signal}`;
      for (const listener of this.listeners.get(key) ?? []) listener(...(message.args ?? []));
    } else if (message.type === MessageType.PropertyUpdate) {
      this.transport.send(JSON.stringify({ type: MessageType.Idle }));
    }
  }

  private makeObject(name: string, info: ObjectInfo): ChannelObject {
    const methods = new Map<string, number>();
    for (const [methodName, index] of info.methods) {
      if (!methods.has(methodName)) methods.set(methodName, index);
    }
    const signals = new Map<string, number>(info.signals);
    return {
      call: (method, ...args) => {
        const index = methods.get(method);
        if (index === undefined) return Promise.reject(new Error(`${name}.${method} does not exist`));
        return this.request({ type: MessageType.InvokeMethod, object: name, method: index, args });
      },
      on: (signal, listener) => {
        const index = signals.get(signal);
        if (index === undefined) throw new Error(`${name}.${signal} does not exist`);
        const key = `${name}:${index}`;
        const list = this.listeners.get(key);
        if (list) {
          list.push(listener);
        } else {
          this.listeners.set(key, [listener]);
          this.transport.send(JSON.stringify({ type: MessageType.ConnectToSignal, object: name, signal: index }));
        }
      },
    };
  }
}

let channel: WebChannel | undefined;

// The channel of this window, made on first use.
export function windowChannel(): WebChannel {
  if (!channel) {
    const transport = (globalThis as { qt?: { webChannelTransport?: ChannelTransport } }).qt?.webChannelTransport;
    if (!transport) throw new Error("not running inside zelk-studio");
    channel = new WebChannel(transport);
  }
  return channel;
}

// One registered object of this window's channel.
export async function channelObject(name: string): Promise<ChannelObject> {
  const objects = await windowChannel().ready;
  const object = objects.get(name);
  if (!object) throw new Error(`no channel object ${name}`);
  return object;
}
