// Stands between the client and an agent over the Agent Client Protocol and holds back the
// agent's answer to a cancelled prompt, as a slow agent winding a turn down would.
//
// Usage: node cancel_delay_proxy.mjs --hold=MS PROGRAM ARGS...  ("--hold=never": the answer never
// comes). Every line goes through unchanged and in order; only the answer whose stop reason is
// "cancelled", and every line the agent writes after it, wait until MS have passed since the
// client's session/cancel. The agent's error output and exit status are passed on.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const [holdArg, program, ...args] = process.argv.slice(2);
const hold = holdArg === '--hold=never' ? Infinity : Number(/^--hold=(\d+)$/.exec(holdArg)?.[1]);
if (!program || Number.isNaN(hold)) {
  process.stderr.write('usage: cancel_delay_proxy.mjs --hold=MS|never PROGRAM ARGS...\n');
  process.exit(2);
}

const agent = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
let cancelledAt = null;
const queue = []; // lines of the agent not yet passed on, in order
let holding = false;

function pump() {
  while (queue.length > 0) {
    const line = queue[0];
    if (!holding && cancelledAt !== null && isCancelledAnswer(line)) holding = true;
    if (holding) {
      if (hold === Infinity) return;
      const left = cancelledAt + hold - Date.now();
      if (left > 0) {
        setTimeout(pump, left);
        return;
      }
      holding = false;
      cancelledAt = null;
    }
    process.stdout.write(`${queue.shift()}\n`);
  }
}

function isCancelledAnswer(line) {
  try {
    const m = JSON.parse(line);
    return m && !('method' in m) && m.result && m.result.stopReason === 'cancelled';
  } catch {
    return false;
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  try {
    if (JSON.parse(line).method === 'session/cancel' && cancelledAt === null) cancelledAt = Date.now();
  } catch {
    // not JSON: passed on as it is
  }
  agent.stdin.write(`${line}\n`);
}).on('close', () => agent.stdin.end());

readline.createInterface({ input: agent.stdout }).on('line', (line) => {
  queue.push(line);
  if (queue.length === 1 || !holding) pump();
});

agent.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
