// Cuts the page's own bridge connection, as a network fault, a sleep of the machine or an oversize
// frame would, and can keep it cut: an init script keeps every WebSocket the page opens, and while
// refusing, a new socket to the bridge is pointed at a path the core does not upgrade.
import type { Page } from "@playwright/test";

type CutterWindow = { __gkSockets?: WebSocket[]; __gkRefuse?: boolean; __gkTaps?: { socket: WebSocket }[] };

export class SocketCutter {
  private constructor(private readonly page: Page) {}

  /** Must come before the page is opened. */
  static async attach(page: Page): Promise<SocketCutter> {
    await page.addInitScript(() => {
      const w = window as unknown as CutterWindow;
      const Native = window.WebSocket;
      w.__gkSockets = [];
      w.__gkRefuse = false;
      window.WebSocket = class extends Native {
        constructor(url: string | URL, protocols?: string | string[]) {
          const target = String(url);
          super(w.__gkRefuse && target.endsWith("/bridge") ? target.replace(/\/bridge$/, "/no-bridge") : target, protocols);
          w.__gkSockets!.push(this);
        }
      };
    });
    return new SocketCutter(page);
  }

  /** Closes the page's open bridge sockets but the test's own event taps; `refuse` keeps new ones from opening. */
  async cut({ refuse = false } = {}) {
    await this.page.evaluate((refuse) => {
      const w = window as unknown as CutterWindow;
      w.__gkRefuse = refuse;
      const taps = new Set((w.__gkTaps ?? []).map((t) => t.socket));
      for (const socket of w.__gkSockets ?? [])
        if (!taps.has(socket) && socket.readyState === WebSocket.OPEN) socket.close();
    }, refuse);
  }

  /** Lets new sockets open again. */
  async restore() {
    await this.page.evaluate(() => {
      (window as unknown as CutterWindow).__gkRefuse = false;
    });
  }
}
