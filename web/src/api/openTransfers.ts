// The CFG transfers of one window whose event stream is open, by the bus
// connection each runs on. The gateway writes a block only once the page has
// taken the event before it, so while any stream is open the window must not
// close and its progress must stay in view.

type Owner = object;

export class OpenTransfers {
  private readonly counts = new Map<Owner, number>();
  private readonly listeners = new Set<() => void>();
  private total = 0;

  opened(owner: Owner): void {
    this.counts.set(owner, (this.counts.get(owner) ?? 0) + 1);
    this.total++;
    this.notify();
  }

  closed(owner: Owner): void {
    const count = this.counts.get(owner) ?? 0;
    if (count === 0) return;
    if (count === 1) this.counts.delete(owner);
    else this.counts.set(owner, count - 1);
    this.total--;
    this.notify();
  }

  /** Open streams of one owner, or of the whole window. */
  count(owner?: Owner): number {
    return owner === undefined ? this.total : (this.counts.get(owner) ?? 0);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
