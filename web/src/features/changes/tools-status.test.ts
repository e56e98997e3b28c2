import { describe, expect, it } from "vitest";

import { mcpSwitchOn, readToolsStatus, statusTone, type StatusTone } from "./tools-status";

describe("an MCP or language server's status", () => {
  it.each<[string, StatusTone, boolean]>([
    ["connected", "ok", true],
    ["active", "ok", true],
    ["running", "ok", true],
    ["failed", "bad", false],
    ["error", "bad", false],
    ["disabled", "off", false],
    ["unknown", "other", true],
    ["needs_auth", "other", true],
  ])("%s: dot %s, switch on %s", (status, tone, on) => {
    expect([statusTone(status), mcpSwitchOn(status)]).toEqual([tone, on]);
  });
});

it("reads the lists the core sends and skips entries it cannot name", () => {
  expect(
    readToolsStatus({
      mcp: [{ name: "probe", status: "connected", error: null }, { name: "bare" }, { status: "x" }, "junk"],
      lsp: [{ id: "ts", status: "running" }, { id: "py" }, {}],
    }),
  ).toEqual({
    mcp: [
      { name: "probe", status: "connected", error: null },
      { name: "bare", status: "unknown", error: null },
    ],
    lsp: [
      { id: "ts", status: "running" },
      { id: "py", status: "" },
    ],
  });
  expect(readToolsStatus({})).toEqual({ mcp: [], lsp: [] });
});
