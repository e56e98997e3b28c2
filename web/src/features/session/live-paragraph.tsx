// A paragraph that grows while it streams, drawn so that a new piece costs the same at its
// ten-thousandth word as at its tenth. Parsed and laid out whole, every piece re-read the whole
// paragraph and re-broke all of its lines (in WebKitGTK, tens of milliseconds a frame at a few
// thousand words). So the lines already drawn are kept as pieces of their own: once the live
// part holds several lines, it is cut where its last line begins (paragraph-cuts.ts says where
// a cut changes nothing), the part before becomes a block that neither parses nor lays out
// again, and the rest goes on. Each piece starts where a line of the whole paragraph starts, so
// every line breaks where it would have; a new width, or a font that arrives, joins them again.
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { Root } from "mdast";

import { MarkdownText } from "./markdown-text";
import { cutsOf, type Cut } from "./paragraph-cuts";

/** The live part is cut once it holds this many lines. */
export const CUT_AT_LINES = 6;

interface Kept {
  /** The sources of the pieces drawn for good, in order; one space stood between each and the next. */
  pieces: string[];
  /** The paragraph's width they were laid out at. */
  width: number;
}

const NONE: Kept = { pieces: [], width: 0 };

/** The kept pieces that still begin `text`, and where the live part starts. */
function keptIn(text: string, kept: Kept): { pieces: string[]; from: number } {
  let from = 0;
  let n = 0;
  for (const piece of kept.pieces) {
    if (!text.startsWith(piece, from) || text[from + piece.length] !== " ") break;
    from += piece.length + 1;
    n++;
  }
  return { pieces: n === kept.pieces.length ? kept.pieces : kept.pieces.slice(0, n), from };
}

/** The top of the character at `at` in a text node, where it is drawn. */
function topAt(node: Text, at: number): number {
  const range = document.createRange();
  range.setStart(node, at);
  range.setEnd(node, at + 1);
  return range.getBoundingClientRect().top;
}

/**
 * The first cut on the drawn line whose text stands at `lineTop`, if that line begins there. The
 * tops of the characters after the cuts grow with their order, so the cut is found by halving.
 */
function cutStartingLine(el: HTMLElement, cuts: readonly Cut[], lineTop: number, lineHeight: number): Cut | null {
  const nodeOf = (cut: Cut) => el.childNodes[cut.child] as Text;
  const half = lineHeight / 2;
  let lo = 0;
  let hi = cuts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (topAt(nodeOf(cuts[mid]!), cuts[mid]!.at + 1) < lineTop - half) lo = mid + 1;
    else hi = mid;
  }
  const cut = cuts[lo];
  if (!cut) return null;
  const node = nodeOf(cut);
  const top = topAt(node, cut.at + 1);
  // The word before the cut ends the line above: the line begins at the cut.
  return Math.abs(top - lineTop) < half && topAt(node, cut.at - 1) < top - half ? cut : null;
}

/**
 * The cuts of the live part whose space and the characters on both sides of it stand in one drawn
 * text, as the line they begin is found from those characters; none where the drawing is not the
 * parse's.
 */
function drawnCuts(el: HTMLElement, source: string, tree: Root): Cut[] {
  const children = tree.children[0]?.type === "paragraph" ? tree.children[0].children.length : -1;
  if (el.childNodes.length !== children) return [];
  return cutsOf(source, tree).filter((cut) => {
    const node = el.childNodes[cut.child];
    return node instanceof Text && cut.at > 0 && cut.at + 1 < node.data.length && node.data[cut.at] === " ";
  });
}

/** `text`, a one-line paragraph of markdown, drawn as it streams. */
export const LiveParagraph = memo(function LiveParagraph({ text }: { text: string }) {
  const [kept, setKept] = useState<Kept>(NONE);
  const { pieces, from } = keptIn(text, kept);
  const live = text.slice(from);
  const paragraph = useRef<HTMLParagraphElement>(null);
  const liveEl = useRef<HTMLSpanElement>(null);
  // The parse of the live part as it was drawn, for the places it may be cut.
  const parsed = useRef<{ source: string; tree: Root } | null>(null);

  useLayoutEffect(() => {
    const p = paragraph.current;
    const el = liveEl.current;
    const tree = parsed.current;
    if (!p || !el || tree?.source !== live) return;
    const width = p.clientWidth;
    if (pieces.length > 0 && width !== kept.width) {
      setKept(NONE);
      return;
    }
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
    if (!(lineHeight > 0) || el.offsetHeight < CUT_AT_LINES * lineHeight) return;
    const cuts = drawnCuts(el, live, tree.tree);
    const last = cuts.at(-1);
    if (!last) return;
    const lastTop = topAt(el.childNodes[last.child] as Text, last.at + 1);
    // The line of the last cut, or one before it where that line begins with no cut (inside code, say).
    for (let line = 0; line < 3; line++) {
      const cut = cutStartingLine(el, cuts, lastTop - line * lineHeight, lineHeight);
      if (!cut) continue;
      setKept({ pieces: [...pieces, live.slice(0, cut.offset)], width });
      return;
    }
  });

  // The pieces join again when the width changes or a font arrives, as their lines would break elsewhere.
  const hasPieces = pieces.length > 0;
  useLayoutEffect(() => {
    const p = paragraph.current;
    if (!hasPieces || !p) return;
    let width = p.clientWidth;
    const join = () => setKept(NONE);
    const resized = new ResizeObserver(() => {
      if (p.clientWidth !== width) join();
      width = p.clientWidth;
    });
    resized.observe(p);
    document.fonts?.addEventListener("loadingdone", join);
    return () => {
      resized.disconnect();
      document.fonts?.removeEventListener("loadingdone", join);
    };
  }, [hasPieces]);

  return (
    <p ref={paragraph} data-slot="live-paragraph">
      {pieces.map((piece, i) => (
        <span key={i} className="block">
          <MarkdownText text={piece} inline />
        </span>
      ))}
      <span ref={liveEl} className="block">
        <MarkdownText text={live} inline onTree={(tree) => (parsed.current = { source: live, tree })} />
      </span>
    </p>
  );
});
