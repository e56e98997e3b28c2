// A long paragraph drawn while it streams, in both engines: every word must stand where the
// finished paragraph has it, also after the changes panel narrows the transcript under it. The
// probe runs in the page (Playwright's or WebKitWebDriver's evaluate); the check drives either.
import { expect } from "./fixtures";

/** A word and its place: the top and left of its box, from the paragraph's own top left. */
export type WordPlace = [word: string, top: number, left: number];
export type Placed = { pieces: number; words: WordPlace[]; width: number };

/** The words of the newest answer's last paragraph, how many pieces it is drawn in (1 once finished), and its width. */
export function wordPlaces(): Placed | null {
  const answers = document.querySelectorAll('[data-slot="assistant-turn"] [data-slot="markdown"]');
  const p = answers[answers.length - 1]?.querySelector("p:last-of-type");
  if (!p) return null;
  const box = p.getBoundingClientRect();
  const words: WordPlace[] = [];
  const texts = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = texts.nextNode() as Text | null; node; node = texts.nextNode() as Text | null) {
    for (const m of node.data.matchAll(/\S+/g)) {
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const r = range.getBoundingClientRect();
      words.push([m[0], Math.round(r.top - box.top), Math.round(r.left - box.left)]);
    }
  }
  const pieces = p.getAttribute("data-slot") === "live-paragraph" ? p.children.length : 1;
  return { pieces, words, width: box.width };
}

/** The message that has the scripted model stream one paragraph of 1,500 words. */
export const LONG_PARAGRAPH = "BENCH_STREAM chunks=1500 delay=5 paragraph";

/**
 * With LONG_PARAGRAPH sent and streaming: its words as drawn in pieces at the transcript's width,
 * then again once `togglePanel` has opened the changes panel; after `ended` (the turn over), the
 * finished paragraph has each word where the pieces had it, at either width.
 */
export async function expectPiecesDrawnAsWhole(run: {
  places: () => Promise<Placed | null>;
  togglePanel: () => Promise<void>;
  ended: () => Promise<void>;
}) {
  // At least `pieces` pieces and past `words` words, at a width the paragraph has kept a while.
  const inPieces = async (pieces: number, words: number) => {
    let seen: Placed | null = null;
    let width = 0;
    await expect
      .poll(
        async () => {
          const before = width;
          seen = await run.places();
          width = seen?.width ?? 0;
          return seen !== null && width === before && seen.pieces >= pieces && seen.words.length > words;
        },
        { timeout: 30_000 },
      )
      .toBe(true);
    // The last word may still be growing.
    return seen!.words.slice(0, -1);
  };
  const wide = await inPieces(3, 0);
  await run.togglePanel();
  const narrow = await inPieces(3, wide.length + 1);
  await run.ended();

  const finished = async () => (await run.places())!;
  const places = (words: WordPlace[]) => words.map(([word, top, left]) => `${word} ${top} ${left}`);
  const atNarrow = await finished();
  expect(atNarrow.pieces).toBe(1);
  expect(places(atNarrow.words.slice(0, narrow.length))).toEqual(places(narrow));
  await run.togglePanel();
  await expect.poll(async () => (await finished()).width).toBeGreaterThan(atNarrow.width);
  await expect.poll(async () => places((await finished()).words.slice(0, wide.length))).toEqual(places(wide));
  // The two widths lay the words out apart, or the test would show nothing.
  expect(places(narrow.slice(0, wide.length))).not.toEqual(places(wide));
}
