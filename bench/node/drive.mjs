// Drives the benchmark agent with the reference ACP client and prints one JSON line:
// {"mode": ..., "updates": N, "turns_ms": [...]} with the time of each turn, from sending
// session/prompt to holding its answer with every update of the turn received.
//
// Usage: node drive.mjs AGENT UPDATES TURNS MODE
//   MODE "handler": a session/update notification handler joins the chunk texts;
//   MODE "session": the SDK's ActiveSession queue, read with readText().
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { Readable, Writable } from "node:stream";

import * as acp from "@agentclientprotocol/sdk";

const [agentPath, updatesText, turnsText, mode = "handler"] = process.argv.slice(2);
const updates = Number(updatesText);
const turns = Number(turnsText);
if (!agentPath || !(updates > 0) || !(turns > 0) || !["handler", "session"].includes(mode)) {
  console.error("usage: node drive.mjs AGENT UPDATES TURNS handler|session");
  process.exit(2);
}

const folder = mkdtempSync(join(tmpdir(), "gk-bench-node-"));
const child = spawn(agentPath, [`--updates=${updates}`, "--cwd", folder], {
  stdio: ["pipe", "pipe", "inherit"],
});
const stream = acp.ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));

let received = 0;
let text = "";
const app = acp.client({ name: "grovekeep-bench" });
if (mode === "handler") {
  app.onNotification(acp.methods.client.session.update, ({ params }) => {
    received += 1;
    const u = params.update;
    if (u.sessionUpdate === "agent_message_chunk" && u.content.type === "text") {
      text += u.content.text;
    }
  });
}

const timings = await app.connectWith(stream, async (ctx) => {
  await ctx.request(acp.methods.agent.initialize, {
    protocolVersion: acp.PROTOCOL_VERSION,
    clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
  });
  // The handler mode opens its session without the SDK's per-session queue, which would
  // otherwise receive every update a second time.
  const session =
    mode === "session"
      ? await ctx.buildSession(folder).start()
      : await ctx.request(acp.methods.agent.session.new, { cwd: folder, mcpServers: [] });
  const out = [];
  let expectedLength = -1;
  for (let t = 0; t < turns; t += 1) {
    received = 0;
    text = "";
    const started = performance.now();
    if (mode === "handler") {
      const answer = await ctx.request(acp.methods.agent.session.prompt, {
        sessionId: session.sessionId,
        prompt: [{ type: "text", text: "stream" }],
      });
      // Updates are dispatched in arrival order, before the answer that follows them.
      if (received !== updates || answer.stopReason !== "end_turn") {
        throw new Error(`turn ${t}: ${received} updates, stop ${answer.stopReason}`);
      }
    } else {
      const answer = session.prompt("stream");
      text = await session.readText();
      await answer;
    }
    out.push(performance.now() - started);
    if (expectedLength < 0) expectedLength = text.length;
    if (text.length === 0 || text.length !== expectedLength) {
      throw new Error(`turn ${t}: text of ${text.length} characters`);
    }
  }
  if (mode === "session") session.dispose();
  return out;
});

child.stdin.end();
child.kill();
rmSync(folder, { recursive: true, force: true });
console.log(JSON.stringify({ mode, updates, turns_ms: timings }));
