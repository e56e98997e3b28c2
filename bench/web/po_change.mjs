// Two releases of a real translation, as the git project keeps them in po/zh_CN.po: its messages
// and their Chinese translations come from the catalogue Debian's git package installs (git.mo, the
// compiled form of that file), written back out as a PO file; the second release moves most
// messages' source lines, drops some messages, adds others and retranslates a few, as a release
// of git does. A real diff of tens of thousands of rows, most of them Chinese text.
import { readFileSync } from "node:fs";

const CATALOGUE = process.env.BENCH_PO_CATALOGUE ?? "/usr/share/locale/zh_CN/LC_MESSAGES/git.mo";

/** The catalogue's messages: { context, id, plural, strs } each, the header first. */
function readCatalogue(path) {
  let bytes;
  try {
    bytes = readFileSync(path);
  } catch (error) {
    throw new Error(`${path} could not be read (${error.code}): it comes with Debian's git package`);
  }
  const le = bytes.readUInt32LE(0) === 0x950412de;
  const u32 = (at) => (le ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
  const count = u32(8);
  const ids = u32(12);
  const strs = u32(16);
  const text = (table, i) => bytes.toString("utf8", u32(table + 8 * i + 4), u32(table + 8 * i + 4) + u32(table + 8 * i));
  const messages = [];
  for (let i = 0; i < count; i++) {
    const raw = text(ids, i);
    const [context, key] = raw.includes("\x04") ? raw.split("\x04") : [null, raw];
    const [id, plural = null] = key.split("\0");
    messages.push({ context, id, plural, strs: text(strs, i).split("\0") });
  }
  return messages;
}

const quote = (s) => `"${s.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\t/g, "\\t").replace(/\n/g, "\\n")}"`;

/** A keyword and its string as a PO file writes it: one line, or an empty first and a line per "\n" and per 70 characters. */
function field(keyword, s) {
  if (!s.slice(0, -1).includes("\n") && s.length <= 70) return [`${keyword} ${quote(s)}`];
  const lines = [`${keyword} ""`];
  for (const part of s.match(/[^\n]*\n|[^\n]+$/g) ?? [""]) for (let at = 0; at < part.length; at += 70) lines.push(quote(part.slice(at, at + 70)));
  return lines;
}

const FILES = ["builtin/add.c", "builtin/am.c", "builtin/branch.c", "builtin/checkout.c", "builtin/commit.c", "builtin/fetch.c", "builtin/log.c", "builtin/merge.c", "builtin/pull.c", "builtin/push.c", "builtin/rebase.c", "builtin/remote.c", "builtin/reset.c", "builtin/submodule--helper.c", "config.c", "diff.c", "refs.c", "remote.c", "sequencer.c", "wt-status.c"];

function entry(m, refs, strs) {
  const lines = refs.map((ref) => `#: ${ref}`);
  if (/%[sdu]/.test(m.id)) lines.push("#, c-format");
  if (m.context !== null) lines.push(...field("msgctxt", m.context));
  lines.push(...field("msgid", m.id));
  if (m.plural !== null) {
    lines.push(...field("msgid_plural", m.plural));
    strs.forEach((s, i) => lines.push(...field(`msgstr[${i}]`, s)));
  } else lines.push(...field("msgstr", strs[0]));
  return lines.join("\n");
}

// Shares of the messages, by a draw of [0, 1): dropped below DROPPED, added up to DROPPED + ADDED,
// moved below MOVED, retranslated above RETRANSLATED; sized so that the diff has about as many
// rows as the git project's po/zh_CN.po between two releases (36,928).
const DROPPED = 0.08;
const ADDED = 0.08;
const MOVED = 0.85;
const RETRANSLATED = 0.85;

/** The two releases' texts of po/zh_CN.po. */
export function poReleases() {
  const [header, ...messages] = readCatalogue(CATALOGUE);
  let seed = 20221201;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const head = (date) => entry({ context: null, id: "", plural: null }, [], [header.strs[0].replace(/PO-Revision-Date: [^\n]*/, `PO-Revision-Date: ${date}`)]);
  const before = [head("2022-12-01 14:17+0000")];
  const after = [head("2023-03-10 21:03+0800")];
  let line = 0;
  for (const m of messages) {
    // A message used in one to three places, each a line of its own.
    const refs = Array.from({ length: 1 + Math.floor(random() * 3) }, () => {
      line += 1 + Math.floor(random() * 40);
      return { file: FILES[Math.floor(random() * FILES.length)], line };
    });
    const at = (shift) => refs.map((r) => `${r.file}:${r.line + shift}`);
    const fate = random();
    // A release moves most messages' lines, drops some, adds some and retranslates a few.
    if (fate < DROPPED) before.push(entry(m, at(0), m.strs));
    else if (fate < DROPPED + ADDED) after.push(entry(m, at(0), m.strs));
    else {
      before.push(entry(m, at(0), m.strs));
      const moved = fate < MOVED ? at(3 + Math.floor(random() * 30)) : at(0);
      // As the translation did over its releases: the formal "you" for the plain one.
      after.push(entry(m, moved, fate > RETRANSLATED ? m.strs.map((s) => s.replaceAll("您", "你")) : m.strs));
    }
  }
  return { before: before.join("\n\n") + "\n", after: after.join("\n\n") + "\n" };
}
