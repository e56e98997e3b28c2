// A scripted OpenAI-compatible model for running the real opencode agent offline in tests.
//
// Listens on 127.0.0.1 (an ephemeral port), prints "PORT <n>" on its first line of output, and
// answers POST /v1/chat/completions as a streaming model would (server-sent events of
// chat.completion.chunk objects, tool calls included). What it says follows the conversation:
//   - a system prompt asking for a title (opencode's own session titles): a short title;
//   - a conversation whose last message is a tool result: a short closing text;
//   - a last user message containing RUN_BASH: one bash tool call;
//   - a last user message containing RUN_COMMAND:<command>: one bash tool call running the rest
//     of that line;
//   - a last user message containing "RUN: <command>": the same, even in a request for a title
//     (as a model that acts on the message it is asked to name does);
//   - a last user message containing SLOW_STREAM: 400 small chunks ("part0 " to "part399 "), 50 ms
//     apart; "SLOW_STREAM parts=N delay=M" changes both;
//   - a last user message starting with our title instruction: a quoted title and a branch;
//   - a last user message containing THINK_THEN_ANSWER: reasoning in three chunks, then an answer
//     of five words, one chunk each, 30 ms apart;
//   - a last user message containing UNSAFE_MARKDOWN: an answer holding raw HTML, a javascript:
//     link and a markdown image at GET /pixel.png of this server;
//   - a last user message containing BENCH_STREAM: markdown in 1000 chunks, 20 ms apart (50 a
//     second for 20 seconds); "BENCH_STREAM chunks=N delay=M" changes both, and a "paragraph"
//     on that line makes it one paragraph of one word a chunk;
//   - anything else: "Hello from the scripted model." in several chunks.
// Every request body is appended, one JSON line each, to the file named by MODEL_SERVER_LOG when
// that is set.
import http from 'node:http';
import fs from 'node:fs';

const log = process.env.MODEL_SERVER_LOG;

function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content.map((p) => (typeof p === 'string' ? p : p.text || '')).join('');
  }
  return '';
}

function plan(body) {
  const messages = body.messages || [];
  const system = messages.filter((m) => m.role === 'system').map((m) => textOf(m.content)).join('\n');
  const last = messages[messages.length - 1] || {};
  const lastUser = [...messages].reverse().find((m) => m.role === 'user');
  const userText = lastUser ? textOf(lastUser.content) : '';
  if (/title generator|generate a (short )?title/i.test(system)) {
    return { chunks: ['Scripted ', 'Session'], delay: 0 };
  }
  const eager = /RUN: (.*)/.exec(userText);
  if (eager && last.role !== 'tool') {
    return {
      tool: {
        name: 'bash',
        args: JSON.stringify({ command: eager[1].trim(), description: 'Run the given command' }),
      },
    };
  }
  if (userText.includes('For a coding session that starts with the message below')) {
    return { chunks: ['"Fix Login', ' Redirect"\n', 'feature/fix-login-redirect\n'], delay: 0 };
  }
  if (last.role === 'tool') {
    return { chunks: ['The command ', 'has finished.'], delay: 0 };
  }
  const command = /RUN_COMMAND:(.*)/.exec(userText);
  if (command) {
    return {
      tool: {
        name: 'bash',
        args: JSON.stringify({ command: command[1].trim(), description: 'Run the given command' }),
      },
    };
  }
  if (userText.includes('RUN_BASH')) {
    return {
      tool: {
        name: 'bash',
        args: JSON.stringify({ command: 'echo tool-output-42', description: 'Print a marker' }),
      },
    };
  }
  if (userText.includes('SLOW_STREAM')) {
    const parts = Number(/parts=(\d+)/.exec(userText)?.[1] ?? 400);
    const delay = Number(/delay=(\d+)/.exec(userText)?.[1] ?? 50);
    return { chunks: Array.from({ length: parts }, (_, i) => `part${i} `), delay };
  }
  if (userText.includes('THINK_THEN_ANSWER')) {
    return {
      reasoning: ['Weighing ', 'the ', 'options.'],
      chunks: ['alpha', ' beta', ' gamma', ' delta', ' epsilon.'],
      delay: 30,
    };
  }
  if (userText.includes('UNSAFE_MARKDOWN')) {
    const pixel = `http://127.0.0.1:${server.address().port}/pixel.png`;
    return {
      chunks: [
        'Raw <b>bold</b> and <img src="x" onerror="alert(1)"> stay text. ',
        '[click me](javascript:alert(1)) ',
        `and ![remote pixel](${pixel}) end.`,
      ],
      delay: 0,
    };
  }
  if (userText.includes('BENCH_STREAM')) {
    const count = Number(/chunks=(\d+)/.exec(userText)?.[1] ?? 1000);
    const delay = Number(/delay=(\d+)/.exec(userText)?.[1] ?? 20);
    const paragraph = /BENCH_STREAM[^\n]*\bparagraph\b/.test(userText);
    return { chunks: paragraph ? paragraphChunks(count) : benchChunks(count), delay };
  }
  return { chunks: ['Hello', ' from', ' the', ' scripted', ' model.'], delay: 0 };
}

// An answer as an agent writes one: paragraphs with inline code, now and then a list or a
// fenced block, a word or two per chunk.
function benchChunks(count) {
  const words = ['the', 'parser', 'reads', 'each', 'line', 'and', '`splitHunk()`', 'keeps', 'its', 'counters,', 'so'];
  const chunks = [];
  for (let i = 0; chunks.length < count; i++) {
    if (i % 97 === 96) chunks.push('\n\n```ts\nconst hunk = parse(line);\n```\n\n');
    else if (i % 41 === 40) chunks.push('\n\n- a point worth listing\n- and another one\n\n');
    else if (i % 23 === 22) chunks.push('.\n\n');
    else chunks.push(`${i % 23 === 0 ? 'Then' : ''} ${words[i % words.length]}`);
  }
  return chunks;
}

// The hardest answer for a markdown view: one paragraph that never ends, a word per chunk, with
// inline code and punctuation but no line break.
function paragraphChunks(count) {
  const words = ['the', 'parser', 'reads', 'each', 'line', 'and', '`splitHunk()`', 'keeps', 'its', 'counters,', 'so'];
  return Array.from({ length: count }, (_, i) => `${i === 0 ? '' : ' '}${i % 23 === 0 ? 'Then' : words[i % words.length]}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let counter = 0;

async function stream(res, body) {
  const id = `chatcmpl-${++counter}`;
  const model = body.model || 'scripted';
  const created = Math.floor(Date.now() / 1000);
  const send = (delta, finish = null, extra = {}) => {
    const chunk = {
      id,
      object: 'chat.completion.chunk',
      created,
      model,
      choices: [{ index: 0, delta, finish_reason: finish }],
      ...extra,
    };
    return res.write(`data: ${JSON.stringify(chunk)}\n\n`);
  };
  res.writeHead(200, {
    'content-type': 'text/event-stream',
    'cache-control': 'no-cache',
    connection: 'keep-alive',
  });
  const p = plan(body);
  let closed = false;
  res.on('close', () => {
    closed = true;
  });
  send({ role: 'assistant', content: '' });
  for (const piece of p.reasoning ?? []) {
    if (closed) return;
    send({ reasoning_content: piece });
    if (p.delay) await sleep(p.delay);
  }
  if (p.tool) {
    const half = Math.floor(p.tool.args.length / 2);
    send({
      tool_calls: [
        { index: 0, id: `call_${counter}`, type: 'function', function: { name: p.tool.name, arguments: '' } },
      ],
    });
    send({ tool_calls: [{ index: 0, function: { arguments: p.tool.args.slice(0, half) } }] });
    send({ tool_calls: [{ index: 0, function: { arguments: p.tool.args.slice(half) } }] });
    send({}, 'tool_calls');
  } else {
    for (const piece of p.chunks) {
      if (closed) return;
      send({ content: piece });
      if (p.delay) await sleep(p.delay);
    }
    send({}, 'stop');
  }
  const usage = { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 };
  res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model, choices: [], usage })}\n\n`);
  res.write('data: [DONE]\n\n');
  res.end();
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (d) => {
    raw += d;
  });
  req.on('end', () => {
    if (log) fs.appendFileSync(log, `${JSON.stringify({ url: req.url, body: raw })}\n`);
    if (req.method === 'GET' && req.url.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: [{ id: 'scripted', object: 'model' }] }));
      return;
    }
    if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'not found' } }));
      return;
    }
    let body = {};
    try {
      body = JSON.parse(raw);
    } catch {
      res.writeHead(400);
      res.end();
      return;
    }
    stream(res, body).catch(() => res.end());
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`);
});

// Ends with the test that started it.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
