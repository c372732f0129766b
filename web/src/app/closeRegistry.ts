// The window's close sequence: close-request callbacks one by one, any of
// which may veto; then every will-close callback together; then the window
// goes.

export interface CloseRequestEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export type CloseRequestCallback = (event: CloseRequestEvent) => void | Promise<void>;
export type WillCloseCallback = () => void | Promise<void>;

export class CloseRegistry {
  private closeRequestCallbacks: CloseRequestCallback[] = [];
  private willCloseCallbacks: WillCloseCallback[] = [];

  onCloseRequested = (callback: CloseRequestCallback): (() => void) => {
    this.closeRequestCallbacks.push(callback);
    return () => {
      if (!this.closeRequestCallbacks.includes(callback)) {
        console.error("onCloseRequested callback function not found");
        return;
      }
      this.closeRequestCallbacks = this.closeRequestCallbacks.filter((c) => c !== callback);
    };
  };

  onWillClose = (callback: WillCloseCallback): (() => void) => {
    this.willCloseCallbacks.push(callback);
    return () => {
      if (!this.willCloseCallbacks.includes(callback)) {
        console.error("onWillClose callback function not found");
        return;
      }
      this.willCloseCallbacks = this.willCloseCallbacks.filter((c) => c !== callback);
    };
  };

  // Gives whether the window was destroyed. A failing close-request callback
  // keeps the window open; a failing will-close callback does not.
  async requestClose(destroy: () => void | Promise<void>): Promise<boolean> {
    let vetoed = false;
    const event: CloseRequestEvent = {
      preventDefault: () => {
        vetoed = true;
      },
      get defaultPrevented() {
        return vetoed;
      },
    };
    for (const callback of [...this.closeRequestCallbacks]) {
      await callback(event);
      if (vetoed) return false;
    }
    await Promise.allSettled([...this.willCloseCallbacks].map(async (callback) => callback()));
    await destroy();
    return true;
  }
}
