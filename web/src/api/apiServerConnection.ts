// The window's client of the API server: authorised requests, the API
// description and the serial-port list.

import { apiError, type ApiResult } from "./apiResult";
import { OpenTransfers } from "./openTransfers";
import { readResponse, serialPortsSchema } from "./schemas";

export type SerialPortListener = (ports: ApiResult<string[]>) => void;

export function normaliseServerAddr(address: string): string {
  let url = address.startsWith("http://") ? address : `http://${address}`;
  if (!url.endsWith("/")) url += "/";
  return url;
}

const serialPortPollMs = 500;

export class ApiServerConnection {
  readonly zelkServerAddr: string;
  readonly authToken: string;
  // Every bus connection of the window counts its transfers here.
  readonly openTransfers = new OpenTransfers();
  private serialPortListeners: SerialPortListener[] = [];
  private resumeSubscriptions: () => void = () => {};
  private resumeSubscriptionsPromise: Promise<void>;
  private resumeSubscriptionTimeoutId: ReturnType<typeof setTimeout> | undefined;

  constructor(serverAddress: string, authToken: string) {
    this.zelkServerAddr = normaliseServerAddr(serverAddress);
    this.authToken = authToken;
    this.resumeSubscriptionsPromise = this.armTrigger();
    void this.pollSerialPorts();
  }

  fetch(path: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set("Authorization", `Bearer ${this.authToken}`);
    return fetch(this.zelkServerAddr + path, { ...init, headers });
  }

  /** The API description document; a refused request (a 401 after a token change, say) fails. */
  async getApiSpec(): Promise<string> {
    const response = await this.fetch("api");
    if (!response.ok) throw new Error(`GET api answered ${response.status}`);
    return response.text();
  }

  async getSerialPorts(): Promise<ApiResult<string[]>> {
    let response: Response;
    try {
      response = await this.fetch("serial/");
    } catch (error) {
      console.error("Failed to fetch serial/", error);
      return apiError("zelkServerError");
    }
    return readResponse(response, serialPortsSchema);
  }

  subscribeSerialPorts(listener: SerialPortListener): () => void {
    this.serialPortListeners.push(listener);
    this.resumeSubscriptions();
    return () => {
      this.serialPortListeners = this.serialPortListeners.filter((l) => l !== listener);
    };
  }

  private armTrigger(): Promise<void> {
    return new Promise<void>((resolve) => (this.resumeSubscriptions = resolve));
  }

  private async pollSerialPorts(): Promise<never> {
    for (;;) {
      await this.resumeSubscriptionsPromise;
      clearTimeout(this.resumeSubscriptionTimeoutId);
      this.resumeSubscriptionsPromise = this.armTrigger();
      let ports: ApiResult<string[]>;
      try {
        ports = await this.getSerialPorts();
      } catch (error) {
        // An answer of an unexpected form: the poll goes on.
        console.error("Failed to read the serial ports", error);
        ports = apiError("zelkServerError");
      }
      for (const listener of [...this.serialPortListeners]) listener(ports);
      if (this.serialPortListeners.length > 0) {
        const resume = this.resumeSubscriptions;
        this.resumeSubscriptionTimeoutId = setTimeout(() => resume(), serialPortPollMs);
      }
    }
  }
}
