// A diff of 10,000 new lines in both engines: every line stays in the page (the browser's search
// finds any of them) while the card holds far fewer elements than lines, and a line scrolled to is
// drawn as its row in the frame that first shows it. The functions run in the page (Playwright's
// or WebKitWebDriver's evaluate), given the changes panel's selector.

/** The lines of the file the tests write. */
export const LONG_DIFF_LINES = 10_000;
export const longDiffText = () => Array.from({ length: LONG_DIFF_LINES }, (_, i) => `line ${i + 1}`).join("\n") + "\n";

/** What the page holds of the long diff: the elements of its card, and whether searching finds a far line. */
export function longDiffHeld(changes: string): { elements: number; found: boolean } {
  const card = document.querySelector(`${changes} section[aria-label="big.txt"]`)!;
  getSelection()?.removeAllRanges();
  const found = (window as unknown as { find(text: string): boolean }).find("line 7777");
  getSelection()?.removeAllRanges();
  return { elements: card.getElementsByTagName("*").length, found };
}

/**
 * Scrolls the run holding `line` to the middle of the view and answers, in the first frame after,
 * the number its row in the middle of the view carries (its gutter), or null where no row is there.
 */
export function scrollToLine({ changes, line }: { changes: string; line: string }): Promise<string | null> {
  const runs = [...document.querySelectorAll(`${changes} section[aria-label="big.txt"] .diff-run`)];
  const run = runs.find((r) => (r.textContent ?? "").split("\n").includes(line)) ?? runs.find((r) => r.textContent?.includes(line));
  run!.scrollIntoView({ block: "center" });
  const area = run!.closest(".overflow-y-auto")!.getBoundingClientRect();
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const row = document.elementFromPoint(area.left + area.width / 2, area.top + area.height / 2)?.closest(".diff-row");
      resolve(row?.getAttribute("data-g")?.trim() ?? null);
    }),
  );
}
