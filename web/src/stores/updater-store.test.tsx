import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeCore, type Sent } from "@/core/fake-wire";
import { installWire } from "@/core/transport";

import { PrefsStore, usePrefs, type PrefsApi } from "./prefs-store";
import { UPDATE_CHECK_INTERVAL_MS, UpdaterStore, useUpdater, type UpdaterState } from "./updater-store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Notice = { kind: "plain" | "loading" | "error"; title: string; options: Record<string, unknown> };
const notices: Notice[] = [];
vi.mock("sonner", () => {
  const record = (kind: Notice["kind"]) => (title: string, options: Record<string, unknown>) => {
    notices.push({ kind, title, options });
    return options.id;
  };
  return { toast: Object.assign(record("plain"), { loading: record("loading"), error: record("error") }) };
});

let updater: UpdaterState;
let prefs: PrefsApi;
function Probe() {
  updater = useUpdater();
  prefs = usePrefs();
  return null;
}

type Reply = { ok: unknown } | { err: unknown } | undefined;
/** A shell whose answers to each operation come from `replies`, in order, the last one repeating. */
function shell(replies: Record<string, Reply[]>) {
  const counts = new Map<string, number>();
  const core = new FakeCore((m: Sent) => {
    const cmd = String(m.cmd);
    const list = replies[cmd];
    if (!list) return { ok: null };
    const n = counts.get(cmd) ?? 0;
    counts.set(cmd, n + 1);
    return list[Math.min(n, list.length - 1)];
  });
  installWire(core.factory());
  return { calls: (cmd: string) => core.sent.filter((m) => m.cmd === cmd) };
}

const unmounts: (() => void)[] = [];
function mount(inProvider = true) {
  const root = createRoot(document.createElement("div"));
  act(() =>
    root.render(
      <PrefsStore>{inProvider ? <UpdaterStore><Probe /></UpdaterStore> : <Probe />}</PrefsStore>,
    ),
  );
  const unmount = () => act(() => root.unmount());
  unmounts.push(unmount);
  return unmount;
}

/** Lets the fake shell answer and the store act on the answers. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const hoursPass = (hours: number) =>
  act(async () => {
    vi.advanceTimersByTime(hours * 3_600_000);
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });

/** The text a notice's description shows. */
function shownText(node: ReactNode) {
  const box = document.createElement("div");
  const root = createRoot(box);
  act(() => root.render(node));
  const text = box.textContent;
  act(() => root.unmount());
  return text;
}

const offer = (version: string) => ({ ok: { version } });
const nothing = { ok: null };
const available = (version: string) => ({ kind: "plain", title: `Grovekeep ${version} is available` });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
});

afterEach(() => {
  unmounts.splice(0).forEach((unmount) => unmount());
  notices.length = 0;
  localStorage.clear();
  vi.useRealTimers();
});

describe("UpdaterStore", () => {
  it("never checks with the preference off from the start", async () => {
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ autoCheckUpdates: false }));
    const { calls } = shell({ "shell:check_update": [offer("0.3.0")] });
    mount();
    await hoursPass(12);
    expect(calls("shell:check_update")).toHaveLength(0);
    expect(updater.availableVersion).toBeNull();
    expect(notices).toEqual([]);
  });

  it.each([
    ["a build without a release host", "This build has no release host"],
    ["a copy the package manager updates", "Installed by the system's package manager: update it there."],
  ])("checks nothing in %s and says why, whatever the preference", async (_, reason) => {
    const { calls } = shell({ "shell:updates_blocked": [{ ok: reason }], "shell:check_update": [offer("0.3.0")] });
    mount();
    await settle();
    expect(updater.blocked).toBe(reason);
    act(() => prefs.setPref("autoCheckUpdates", false));
    act(() => prefs.setPref("autoCheckUpdates", true));
    await hoursPass(12);
    expect(calls("shell:updates_blocked")).toHaveLength(1);
    expect(calls("shell:check_update")).toHaveLength(0);
    expect(updater.availableVersion).toBeNull();
    expect(notices).toEqual([]);
  });

  it("checks as before where the core cannot be asked what stands in the way", async () => {
    const { calls } = shell({ "shell:updates_blocked": [{ err: "no core" }], "shell:check_update": [offer("0.3.0")] });
    mount();
    await settle();
    expect(updater.blocked).toBeNull();
    expect(calls("shell:check_update")).toHaveLength(1);
  });

  it("checks at once and every four hours, announcing each version once", async () => {
    const { calls } = shell({
      "shell:check_update": [offer("0.3.0"), offer("0.3.0"), offer("0.3.0"), offer("0.4.0"), offer("0.4.0")],
    });
    mount();
    await settle();
    expect(calls("shell:check_update")).toHaveLength(1);
    expect(updater.availableVersion).toBe("0.3.0");
    expect(notices).toMatchObject([available("0.3.0")]);
    expect(notices[0].options).toMatchObject({
      id: "app-update",
      description: "A new version is ready to install.",
      duration: Infinity,
      action: { label: "Update & restart" },
    });

    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - 1));
    expect(calls("shell:check_update")).toHaveLength(1);
    await hoursPass(8);
    expect(calls("shell:check_update")).toHaveLength(3);
    expect(notices).toHaveLength(1);
    await hoursPass(4);
    expect(updater.availableVersion).toBe("0.4.0");
    expect(notices).toMatchObject([available("0.3.0"), available("0.4.0")]);
    await hoursPass(4);
    expect(notices).toHaveLength(2);
  });

  it("keeps what an earlier check found when a later one finds nothing or fails", async () => {
    const { calls } = shell({ "shell:check_update": [offer("0.3.0"), nothing, { err: "feed unreachable" }] });
    mount();
    await settle();
    await hoursPass(8);
    expect(calls("shell:check_update")).toHaveLength(3);
    expect(updater.availableVersion).toBe("0.3.0");
    expect(notices).toHaveLength(1);
  });

  it("stops the timer when the preference goes off or the store goes away, and checks again when it comes back", async () => {
    const { calls } = shell({ "shell:check_update": [nothing] });
    const unmount = mount();
    await settle();
    act(() => prefs.setPref("autoCheckUpdates", false));
    await hoursPass(12);
    expect(calls("shell:check_update")).toHaveLength(1);
    act(() => prefs.setPref("autoCheckUpdates", true));
    await settle();
    expect(calls("shell:check_update")).toHaveLength(2);
    await hoursPass(4);
    expect(calls("shell:check_update")).toHaveLength(3);
    unmount();
    await hoursPass(12);
    expect(calls("shell:check_update")).toHaveLength(3);
  });

  it("installs the held update, then restarts, and stays installing", async () => {
    const { calls } = shell({ "shell:check_update": [offer("0.3.0")], "shell:install_update": [nothing] });
    mount();
    await settle();
    act(() => updater.installUpdate());
    expect(updater.installing).toBe(true);
    expect(notices.at(-1)).toMatchObject({
      kind: "loading",
      title: "Downloading update…",
      options: { id: "app-update", action: undefined },
    });
    await settle();
    expect(calls("shell:install_update").map((m) => m.args)).toEqual([{ version: "0.3.0" }]);
    expect(calls("shell:restart")).toHaveLength(1);
    expect(updater.installing).toBe(true);
    expect(notices).toHaveLength(2);
  });

  it.each([
    ["the install", { "shell:install_update": [{ err: "The update's signature does not match the downloaded package" }] }, "The update's signature does not match the downloaded package", 0],
    ["the restart", { "shell:restart": [{ err: "restart refused" }] }, "restart refused", 1],
  ])("a failure of %s says Update failed for 8 s and the button works again", async (_what, replies, reason, restarts) => {
    const { calls } = shell({ "shell:check_update": [offer("0.3.0")], ...replies });
    mount();
    await settle();
    act(() => updater.installUpdate());
    await settle();
    expect(calls("shell:restart")).toHaveLength(restarts);
    expect(updater.installing).toBe(false);
    expect(updater.availableVersion).toBe("0.3.0");
    expect(notices.at(-1)).toEqual({
      kind: "error",
      title: "Update failed",
      options: { id: "app-update", description: expect.anything(), action: undefined, duration: 8000 },
    });
    expect(shownText(notices.at(-1)!.options.description as ReactNode)).toBe(reason);
    act(() => updater.installUpdate());
    expect(updater.installing).toBe(true);
    await settle();
    expect(calls("shell:install_update")).toHaveLength(2);
    expect(notices.filter((n) => n.kind === "plain")).toHaveLength(1);
  });

  it("starts no second install during one, and a check meanwhile neither replaces its notice nor its handle", async () => {
    const { calls } = shell({
      "shell:check_update": [offer("0.3.0"), offer("0.4.0")],
      "shell:install_update": [undefined],
    });
    mount();
    await settle();
    act(() => {
      updater.installUpdate();
      updater.installUpdate();
    });
    await hoursPass(4);
    expect(calls("shell:check_update")).toHaveLength(2);
    expect(updater.availableVersion).toBe("0.4.0");
    expect(updater.installing).toBe(true);
    // The newer version is not announced over the downloading notice, which offers no button.
    expect(notices.map((n) => n.title)).toEqual(["Grovekeep 0.3.0 is available", "Downloading update…"]);
    act(() => updater.installUpdate());
    await settle();
    expect(calls("shell:install_update").map((m) => m.args)).toEqual([{ version: "0.3.0" }]);
  });

  it("takes a lost connection during the restart for the restart itself", async () => {
    const core = new FakeCore((m: Sent) => {
      if (m.cmd === "shell:check_update") return offer("0.3.0");
      if (m.cmd === "shell:restart") return undefined;
      return { ok: null };
    });
    installWire(core.factory());
    mount();
    await settle();
    act(() => updater.installUpdate());
    await settle();
    expect(core.sent.filter((m) => m.cmd === "shell:restart")).toHaveLength(1);
    act(() => core.drop());
    await settle();
    expect(updater.installing).toBe(true);
    expect(notices.map((n) => n.title)).toEqual(["Grovekeep 0.3.0 is available", "Downloading update…"]);
  });

  it("does nothing when asked to install with no update held", async () => {
    const { calls } = shell({ "shell:check_update": [nothing] });
    mount();
    await settle();
    act(() => updater.installUpdate());
    await settle();
    expect(updater.installing).toBe(false);
    expect(calls("shell:install_update")).toHaveLength(0);
    expect(notices).toEqual([]);
  });

  it.each([
    ["the system's package manager installed it", "Installed by the system's package manager: update it there."],
    ["its folder is not the user's to change", "Installed in /opt/grovekeep, which this user cannot change: update it the way it was installed."],
  ])("a copy that cannot replace itself (%s) is told so and offered no install", async (_why, reason) => {
    const { calls } = shell({
      "shell:check_update": [{ ok: { version: "0.3.0", cannotInstall: reason } }],
    });
    mount();
    await settle();
    expect(updater.availableVersion).toBe("0.3.0");
    expect(updater.cannotInstall).toBe(reason);
    expect(notices).toEqual([
      {
        kind: "plain",
        title: "Grovekeep 0.3.0 is available",
        options: { id: "app-update", description: reason, duration: 8000, action: undefined },
      },
    ]);
    act(() => updater.installUpdate());
    await settle();
    expect(updater.installing).toBe(false);
    expect(calls("shell:install_update")).toHaveLength(0);
    expect(notices).toHaveLength(1);
  });

  it("offers the install again once a later check finds the copy can replace itself", async () => {
    const { calls } = shell({
      "shell:check_update": [
        { ok: { version: "0.3.0", cannotInstall: "Installed by the system's package manager: update it there." } },
        { ok: { version: "0.4.0", cannotInstall: null } },
      ],
      "shell:install_update": [nothing],
    });
    mount();
    await settle();
    await hoursPass(4);
    expect(updater.cannotInstall).toBeNull();
    expect(notices.at(-1)).toMatchObject({ ...available("0.4.0"), options: { action: { label: "Update & restart" } } });
    act(() => updater.installUpdate());
    await settle();
    expect(calls("shell:install_update").map((m) => m.args)).toEqual([{ version: "0.4.0" }]);
  });

  it("gives nothing, false and an action that does nothing outside the store", async () => {
    const { calls } = shell({ "shell:check_update": [offer("0.3.0")] });
    mount(false);
    await settle();
    expect(updater.availableVersion).toBeNull();
    expect(updater.cannotInstall).toBeNull();
    expect(updater.installing).toBe(false);
    act(() => updater.installUpdate());
    expect(calls("shell:check_update")).toHaveLength(0);
  });
});
