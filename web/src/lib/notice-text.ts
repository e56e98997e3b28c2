// A notice's text as the core words it: a sentence that may name a path (a damaged file kept
// aside, a worktree) and may quote a program or a command between backticks, as Markdown does.
// Drawn as it stands, the backticks showed and a path broke wherever the line ended, in the middle
// of a folder's name. Here a quoted part is drawn as code without its backticks, and a path may
// break after each of its separators.
import { createElement, Fragment, type ReactNode } from "react";

// A quoted part: backticks around text on one line, as the core quotes a program or command.
const QUOTED = /`([^`\n]+)`/g;

/** `text` with a break allowed after every "/" (a word break, shown as nothing). */
function breakable(text: string, key: string): ReactNode[] {
  const parts = text.split("/");
  const out: ReactNode[] = [];
  parts.forEach((part, i) => {
    if (i < parts.length - 1) {
      out.push(part + "/", createElement("wbr", { key: `${key}-${i}` }));
    } else if (part !== "") {
      out.push(part);
    }
  });
  return out;
}

/** The text of a notice, its quoted parts as code and its paths breakable at their separators. */
export function noticeText(text: string): ReactNode {
  const out: ReactNode[] = [];
  let at = 0;
  for (const match of text.matchAll(QUOTED)) {
    const start = match.index;
    if (start > at) out.push(...breakable(text.slice(at, start), `t${at}`));
    out.push(
      createElement(
        "code",
        { key: `c${start}`, className: "notice-code" },
        ...breakable(match[1], `c${start}`),
      ),
    );
    at = start + match[0].length;
  }
  if (at < text.length) out.push(...breakable(text.slice(at), `t${at}`));
  return createElement(Fragment, null, ...out);
}
