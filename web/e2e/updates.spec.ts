// In-app updates against the real core. The core (a build without a release host) says updates
// are blocked and is asked for no check; where a release is needed the test answers in its place
// that nothing blocks them and answers the shell's check, and the install goes to the real core or
// is answered by the test.
import { chmodSync } from "node:fs";

import { bridgeCall, expect, test } from "./fixtures";
import { PageSocket } from "./page-socket";

type Page = import("@playwright/test").Page;

const FOUR_HOURS = 14_400_000;
const notices = (page: Page) => page.getByRole("region", { name: /Notifications/ }).getByRole("listitem");
const notice = (page: Page, title: string) => notices(page).filter({ hasText: title });

/** Answers the shell's checks in order, as a copy that updates itself; the last answer repeats. */
function answerChecks(socket: PageSocket, versions: (string | null)[]) {
  socket.answer("shell:updates_blocked", () => ({ ok: null }));
  let n = 0;
  socket.answer("shell:check_update", () => {
    const version = versions[Math.min(n++, versions.length - 1)];
    return { ok: version === null ? null : { version } };
  });
}

/** Resolves once the page has sent `count` checks and each has been answered. */
async function checksAnswered(page: Page, socket: PageSocket, count: number) {
  await expect.poll(() => socket.calls("shell:check_update").length).toBe(count);
  // The answer is handled before the next animation frame; give the page one.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
}

test.use({ opencode: false });

test("with the preference off no check is ever made", async ({ page, core }) => {
  await page.clock.install();
  await page.addInitScript(() => localStorage.setItem("grovekeep.prefs", JSON.stringify({ autoCheckUpdates: false })));
  const socket = await PageSocket.attach(page);
  await core.openApp(page);
  await expect(page.getByRole("heading", { name: "Welcome to Grovekeep" })).toBeVisible();
  await page.clock.fastForward(3 * FOUR_HOURS);
  await expect.poll(() => socket.calls("shell:show_window").length).toBeGreaterThan(0);
  expect(socket.calls("shell:check_update")).toEqual([]);
  await expect(notices(page)).toHaveCount(0);
});

test("the core's own check finds nothing and nothing is announced", async ({ page, core }) => {
  const socket = await PageSocket.attach(page);
  // Asked in spite of the missing release host, the core checks and finds nothing.
  socket.answer("shell:updates_blocked", () => ({ ok: null }));
  await core.openApp(page);
  await socket.until(() => socket.received.some((m) => m.id === socket.sent.find((s) => s.cmd === "shell:check_update")?.id));
  const check = socket.sent.find((s) => s.cmd === "shell:check_update")!;
  expect(socket.received.find((m) => m.id === check.id)).toEqual({ id: check.id, ok: null });
  await expect(notices(page)).toHaveCount(0);
});

test("a version is announced once per page life, a later nothing changes nothing, a newer one is announced again", async ({
  page,
  core,
}) => {
  await page.clock.install();
  const socket = await PageSocket.attach(page);
  answerChecks(socket, ["0.3.0", "0.3.0", null, "0.4.0"]);
  socket.answer("shell:install_update", () => ({ err: "The update's signature does not match the downloaded package" }));
  await core.openApp(page);

  const offer = notice(page, "Grovekeep 0.3.0 is available");
  await expect(offer).toBeVisible();
  await expect(offer).toContainText("A new version is ready to install.");
  await offer.getByRole("button", { name: "Update & restart" }).click();
  await page.mouse.move(0, 0); // a hovered notice keeps its time
  const failed = notice(page, "Update failed");
  await expect(failed).toContainText("The update's signature does not match the downloaded package");
  expect(socket.calls("shell:install_update")).toEqual([{ version: "0.3.0" }]);
  expect(socket.calls("shell:restart")).toEqual([]);
  await page.clock.fastForward(9_000);
  await expect(notices(page)).toHaveCount(0);

  // The same version found again is not announced again; nor is anything when nothing is found.
  await page.clock.fastForward(FOUR_HOURS);
  await checksAnswered(page, socket, 2);
  await expect(notices(page)).toHaveCount(0);
  await page.clock.fastForward(FOUR_HOURS);
  await checksAnswered(page, socket, 3);
  await expect(notices(page)).toHaveCount(0);

  await page.clock.fastForward(FOUR_HOURS);
  await expect(notice(page, "Grovekeep 0.4.0 is available")).toBeVisible();
  await expect(notices(page)).toHaveCount(1);
});

test("while an install runs no second one is offered; the core's refusal ends in Update failed", async ({ page, core }) => {
  await page.clock.install();
  const socket = await PageSocket.attach(page);
  answerChecks(socket, ["0.3.0", "0.4.0"]);
  // The core never offered 0.3.0 itself, so it refuses the install; held, the install runs on.
  const release = socket.hold("shell:install_update");
  await core.openApp(page);

  await notice(page, "Grovekeep 0.3.0 is available").getByRole("button", { name: "Update & restart" }).click();
  const downloading = notice(page, "Downloading update…");
  await expect(downloading).toBeVisible();
  await expect(notices(page)).toHaveCount(1);
  await expect(page.getByRole("button", { name: "Update & restart" })).toHaveCount(0);
  expect(socket.calls("shell:install_update")).toEqual([{ version: "0.3.0" }]);
  // A timed check that finds a newer version meanwhile leaves the downloading notice in place.
  await page.clock.fastForward(FOUR_HOURS);
  await checksAnswered(page, socket, 2);
  await expect(downloading).toBeVisible();
  await expect(notices(page)).toHaveCount(1);
  await expect(page.getByRole("button", { name: "Update & restart" })).toHaveCount(0);

  release();
  await expect(notice(page, "Update failed")).toContainText("No update to version 0.3.0 was found; check for updates first");
  expect(socket.calls("shell:install_update")).toHaveLength(1);
  expect(socket.calls("shell:restart")).toEqual([]);
});

test("after the install the page restarts the app; a failing restart ends in Update failed", async ({ page, core }) => {
  const socket = await PageSocket.attach(page);
  answerChecks(socket, ["0.3.0"]);
  socket.answer("shell:install_update", () => ({ ok: null }));
  socket.answer("shell:restart", () => ({ err: "Grovekeep could not start /opt/grovekeep/grovekeep (Permission denied)" }));
  await core.openApp(page);

  await notice(page, "Grovekeep 0.3.0 is available").getByRole("button", { name: "Update & restart" }).click();
  await expect(notice(page, "Update failed")).toContainText("Grovekeep could not start /opt/grovekeep/grovekeep (Permission denied)");
  const order = socket.sent.filter((m) => m.cmd === "shell:install_update" || m.cmd === "shell:restart").map((m) => m.cmd);
  expect(order).toEqual(["shell:install_update", "shell:restart"]);
});

test.describe("with the sidebar and Settings to read", () => {
  test.use({ opencode: true });

  test("a copy that cannot replace itself is told where to update it and offered no install", async ({ page, core }) => {
    const reason = "Installed by the system's package manager: update it there.";
    const socket = await PageSocket.attach(page);
    // Replaceable at start, its place changed since: the check says why it cannot be installed.
    socket.answer("shell:updates_blocked", () => ({ ok: null }));
    socket.answer("shell:check_update", () => ({ ok: { version: "0.3.0", cannotInstall: reason } }));
    await core.openApp(page);

    const told = notice(page, "Grovekeep 0.3.0 is available");
    await expect(told).toContainText(reason);
    await expect(told.getByRole("button")).toHaveCount(0);
    await expect(page.getByRole("img", { name: "Update available" })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("installed-copy-notice.png") });

    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Settings", exact: true });
    const banner = settings.getByRole("status").filter({ hasText: "Grovekeep 0.3.0 is available" });
    await expect(banner).toContainText(reason);
    await expect(banner).not.toContainText("Installs in the background");
    await expect(settings.getByRole("button", { name: "Update & restart" })).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath("installed-copy-settings.png") });
    expect(socket.calls("shell:install_update")).toEqual([]);
  });
});

test.describe("with a core of its own to break", () => {
  test.use({ ownCopy: true });

  test("a restart the core cannot make ends in Update failed with its reason, and the app goes on", async ({ page, core }) => {
    const socket = await PageSocket.attach(page);
    answerChecks(socket, ["0.3.0"]);
    socket.answer("shell:install_update", () => ({ ok: null }));
    await core.openApp(page);
    // Neither the file at its path nor the running image (the same file) may be executed now.
    chmodSync(core.executable, 0o644);

    await notice(page, "Grovekeep 0.3.0 is available").getByRole("button", { name: "Update & restart" }).click();
    await expect(notice(page, "Update failed")).toContainText(
      `Grovekeep could not start ${core.executable} (Permission denied) nor itself again (Permission denied)`,
    );
    expect(socket.calls("shell:restart")).toHaveLength(1);
    expect(core.running).toBe(true);
    expect(await bridgeCall(page, "list_projects")).toEqual([]);
  });
});
