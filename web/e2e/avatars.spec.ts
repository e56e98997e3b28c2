// Account avatars under the real core's content-security policy: the avatars of a signed-in
// enterprise host load, and an image from any other host is refused, with the login's letters in
// its place. Both avatar hosts are loopback HTTPS stand-ins with a throw-away certificate, which
// the browser is told to accept; only the policy decides.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";

import { expect, test } from "./fixtures";

// A 1 by 1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

class AvatarHost {
  readonly requests: string[] = [];
  private server?: Server;
  port = 0;

  async start(tls: { key: Buffer; cert: Buffer }): Promise<this> {
    this.server = createServer(tls, (request, response) => {
      this.requests.push(request.url ?? "");
      response.writeHead(200, { "Content-Type": "image/png", "Cache-Control": "no-store" });
      response.end(PIXEL);
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  close(): Promise<void> {
    return new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }
}

function certificate(dir: string): { key: Buffer; cert: Buffer } {
  const key = join(dir, "avatar.key");
  const cert = join(dir, "avatar.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
      "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
    { stdio: "ignore" },
  );
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

/** An account as an earlier run of the core stored it. */
function stored(login: string, host: string, avatarUrl: string) {
  return {
    id: `${host}/${login}`,
    host,
    api_base: `https://${host}/api/v3`,
    login,
    name: null,
    avatar_url: avatarUrl,
    orgs: [login],
    config_dir: `/nonexistent/${login}`,
    status: { kind: "ok" },
  };
}

test.use({ ignoreHTTPSErrors: true });

test("an avatar loads from a signed-in enterprise host and from no other host", async ({ page, core }) => {
  const tls = certificate(core.root);
  const enterprise = await new AvatarHost().start(tls);
  const stranger = await new AvatarHost().start(tls);
  try {
    const host = `127.0.0.1:${enterprise.port}`;
    mkdirSync(join(core.dataDir, "github"), { recursive: true });
    writeFileSync(
      join(core.dataDir, "github", "accounts.json"),
      JSON.stringify([
        stored("octo-ent", host, `https://${host}/avatars/u/7?s=64`),
        stored("elsewhere", "github.com", `https://127.0.0.1:${stranger.port}/u/8`),
      ]),
    );
    await core.restart();
    const response = await core.openApp(page);
    const policy = response.headers()["content-security-policy"] ?? "";
    expect(policy).toContain(`img-src 'self' data: blob: https://avatars.githubusercontent.com https://${host};`);

    await expect(page.getByRole("navigation", { name: "Sidebar" })).toBeVisible();
    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Settings", exact: true });
    await settings.getByRole("tab", { name: "Accounts" }).click();

    const allowed = settings.getByRole("listitem", { name: "@octo-ent" }).locator("img");
    await expect(allowed).toHaveAttribute("src", `https://${host}/avatars/u/7?s=64`);
    await expect.poll(() => allowed.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(1);
    expect(enterprise.requests).toContain("/avatars/u/7?s=64");

    const refused = settings.getByRole("listitem", { name: "@elsewhere" }).getByRole("img", { name: "elsewhere" });
    await expect(refused).toHaveText("EL");
    expect(stranger.requests).toEqual([]);
  } finally {
    await enterprise.close();
    await stranger.close();
  }
});
