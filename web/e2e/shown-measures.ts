// Measurements made inside the page, for the browser suite and the WebKitGTK suite alike. Each is
// a self-contained function (it travels to the page as its source text), given one argument.

export type ListEnd = {
  /** From the bottom of the view to the end of the list, in px. */
  gap: number;
  /** The last entry's last line is inside the view. */
  lastLineShown: boolean;
  /** The list's height in heights of its view. */
  views: number;
  rows: number;
  /** The entry `markTopEntry` marked: its distance from the view's top; null when none is marked. */
  marked: number | null;
};

/** The transcript found by `selector` once its height has held still for half a second. */
export const settledEnd = (selector: string) =>
  new Promise<ListEnd>((resolve) => {
    const el = document.querySelector(selector)!;
    let last = -1;
    let since = performance.now();
    const look = () => {
      if (el.scrollHeight !== last) {
        last = el.scrollHeight;
        since = performance.now();
      }
      if (performance.now() - since < 500) return void requestAnimationFrame(look);
      const rows = el.querySelectorAll("[data-slot=transcript-row]");
      const end = rows[rows.length - 1]?.getBoundingClientRect().bottom ?? NaN;
      const view = el.getBoundingClientRect();
      const marked = el.querySelector("[data-reading-place]");
      resolve({
        gap: el.scrollHeight - el.scrollTop - el.clientHeight,
        lastLineShown: end <= view.bottom + 1 && end > view.top,
        views: el.scrollHeight / el.clientHeight,
        rows: rows.length,
        marked: marked ? marked.getBoundingClientRect().top - view.top : null,
      });
    };
    requestAnimationFrame(look);
  });

export type Contrast = { part: string; ratio: number; needs: number; text: string; background: string };

/**
 * The contrast of each part (title, description, action, the close button's icon) of every notice
 * shown against what it is drawn on, from the computed colours: each painted over what lies beneath
 * it on a canvas and read back as sRGB, so any colour syntax and any transparency count as drawn.
 * Text needs 4.5:1; the close button's cross is no text but a graphic the button is known by, which
 * needs the 3:1 of non-text contrast.
 */
export const noticeContrasts = (_: unknown) => {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  const paint = (layers: string[]) => {
    ctx.clearRect(0, 0, 1, 1);
    for (const layer of ["white", ...layers]) {
      ctx.fillStyle = layer;
      ctx.fillRect(0, 0, 1, 1);
    }
    return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  };
  const luminance = (rgb: number[]) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const out: Contrast[] = [];
  for (const toast of document.querySelectorAll<HTMLElement>("[data-sonner-toast]")) {
    const title = toast.querySelector<HTMLElement>("[data-title]");
    const surface = getComputedStyle(toast).backgroundColor;
    const action = toast.querySelector<HTMLElement>("[data-button]");
    const close = toast.querySelector<HTMLElement>("[data-close-button]");
    const cross = close?.querySelector("svg") ?? null;
    const parts: [string, Element | null, string[], number][] = [
      ["title", title, [surface], 4.5],
      ["description", toast.querySelector<HTMLElement>("[data-description]"), [surface], 4.5],
      ["action", action, action ? [surface, getComputedStyle(action).backgroundColor] : [], 4.5],
      ["close", cross, close ? [surface, getComputedStyle(close).backgroundColor] : [], 3],
    ];
    for (const [name, element, under, needs] of parts) {
      if (!element) continue;
      const background = paint(under);
      const drawn = getComputedStyle(element);
      // The cross is drawn by its stroke, the text by its colour.
      const ink = name === "close" ? drawn.stroke : drawn.color;
      const text = paint([...under, ink]);
      const [a, b] = [luminance(text), luminance(background)].sort((x, y) => y - x);
      out.push({
        part: `${title?.textContent ?? ""}: ${name}`,
        ratio: (a! + 0.05) / (b! + 0.05),
        needs,
        text: `rgb(${text.join(",")})`,
        background: `rgb(${background.join(",")})`,
      });
    }
  }
  return out;
};

/**
 * Shows a theme as the theme store does (its style rules are keyed on the root's attribute and
 * class), and resolves once the colour transitions it started have ended.
 */
export const showTheme = async ({ id, dark }: { id: string; dark: boolean }) => {
  document.documentElement.dataset.theme = id;
  document.documentElement.classList.toggle("dark", dark);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await Promise.all(
    document
      .getAnimations()
      .filter((a) => a instanceof CSSTransition)
      .map((a) => a.finished.catch(() => {})),
  );
};

/**
 * The parts measured of the notices the contrast tests raise, in sorted order: a lasting one (a
 * title, a description and a close button), an error with a description, and one with an action.
 */
export const RAISED_PARTS = ["action", "close", "description", "description", "description", "title", "title", "title"];

/** What the contrasts fall short of what each part needs, one line each. */
export function unreadable(measured: Contrast[], where: string): string[] {
  return measured
    .filter((m) => m.ratio < m.needs)
    .map((m) => `${where}, ${m.part}: ${m.ratio.toFixed(2)} < ${m.needs} (${m.text} on ${m.background})`);
}

/**
 * Each colour of a notice's close button that is not the theme variable it is to be drawn in, one
 * line each: at rest the button is drawn as its notice is, and under the pointer (`hovered`) on the
 * theme's accent shade. A colour taken from anywhere else (Sonner's own greys, say) is not the
 * theme's even where it happens to be readable.
 */
export const closeColourStrays = (hovered: boolean) => {
  const expected = { background: hovered ? "accent" : "popover", border: "border", icon: "popover-foreground" };
  const probe = document.body.appendChild(document.createElement("div"));
  const themed = (variable: string) => {
    probe.style.color = `var(--${variable})`;
    return getComputedStyle(probe).color;
  };
  const out: string[] = [];
  for (const close of document.querySelectorAll<HTMLElement>("[data-sonner-toast] [data-close-button]")) {
    const drawn = getComputedStyle(close);
    const shown = { background: drawn.backgroundColor, border: drawn.borderTopColor, icon: drawn.color };
    for (const [part, variable] of Object.entries(expected) as [keyof typeof shown, string][]) {
      const want = themed(variable);
      if (shown[part] !== want) out.push(`close button ${part}: ${shown[part]}, not --${variable} (${want})`);
    }
  }
  probe.remove();
  return out;
};

export type ComposerRoom = {
  /** Each control asked for that is shown, and whether the element under its centre is it. */
  controls: Record<string, boolean>;
  /** The notices shown, and those of them that overlap the composer's frame. */
  notices: number;
  covering: string[];
};

/**
 * Whether the composer's controls named in `names` (Send, Stop) can be clicked where they are
 * drawn, and which notices lie over any part of the composer (its text, its controls).
 */
export const composerRoom = (names: string[]): ComposerRoom => {
  const composer = document.querySelector('[data-slot="composer"]');
  const controls: Record<string, boolean> = {};
  for (const name of names) {
    const button = composer?.querySelector<HTMLElement>(`button[aria-label="${name}"]`);
    if (!button) continue;
    const box = button.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    controls[name] = hit?.closest("button") === button;
  }
  const frame = composer?.getBoundingClientRect();
  const toasts = [...document.querySelectorAll<HTMLElement>("[data-sonner-toast]")];
  const covering = toasts
    .filter((toast) => {
      const box = toast.getBoundingClientRect();
      return !!frame && box.left < frame.right && box.right > frame.left && box.top < frame.bottom && box.bottom > frame.top;
    })
    .map((toast) => toast.querySelector("[data-title]")?.textContent ?? "");
  return { controls, notices: toasts.length, covering };
};

export type NoticeShape = {
  title: string;
  titleWeight: number;
  descriptionWeight: number;
  /** The description's text as it reads. */
  text: string;
  /** The parts drawn as code. */
  code: string[];
  /** Words (runs without a space) that the lines cut in two. */
  cutWords: string[];
  /** Lines that begin right after a path's separator. */
  separatorBreaks: number;
};

/** How the notice whose title holds `title` is drawn: its title apart, its code, where its lines break. */
export const noticeShape = (title: string): NoticeShape | null => {
  const toast = [...document.querySelectorAll<HTMLElement>("[data-sonner-toast]")].find((t) =>
    t.querySelector("[data-title]")?.textContent?.includes(title),
  );
  const heading = toast?.querySelector<HTMLElement>("[data-title]");
  const description = toast?.querySelector<HTMLElement>("[data-description]");
  if (!heading || !description) return null;
  // A text node of the description is a run between two break chances (a "/" after which the
  // page allows a break); within it, a word (between spaces and after a hyphen, where lines may
  // break too) must sit on one line.
  const cutWords: string[] = [];
  const walker = document.createTreeWalker(description, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    for (const found of text.matchAll(/[^\s-]+-?/g)) {
      const word = found[0];
      if (word.length < 2) continue;
      const start = found.index;
      const range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, start + word.length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) cutWords.push(word);
    }
  }
  // A line broken at a separator: the text after a break chance (<wbr>) starts below the text before it.
  let separatorBreaks = 0;
  for (const chance of description.querySelectorAll("wbr")) {
    const before = chance.previousSibling;
    const after = chance.nextSibling;
    if (!before || !after) continue;
    const range = document.createRange();
    range.selectNodeContents(before);
    const end = [...range.getClientRects()].at(-1);
    range.selectNodeContents(after);
    const start = range.getClientRects()[0];
    if (end && start && start.top > end.top + 1) separatorBreaks++;
  }
  return {
    title: heading.textContent ?? "",
    separatorBreaks,
    titleWeight: Number(getComputedStyle(heading).fontWeight),
    descriptionWeight: Number(getComputedStyle(description).fontWeight),
    text: description.textContent ?? "",
    code: [...description.querySelectorAll("code")].map((c) => c.textContent ?? ""),
    cutWords,
  };
};

/**
 * Marks the entry at the top of the transcript's view (the first whose bottom lies in it) and
 * answers its distance from the view's top; `settledEnd` answers it again later.
 */
export const markTopEntry = (selector: string) => {
  const el = document.querySelector(selector)!;
  const top = el.getBoundingClientRect().top;
  const row = [...el.querySelectorAll<HTMLElement>("[data-slot=transcript-row]")].find(
    (r) => r.getBoundingClientRect().bottom > top + 1,
  )!;
  row.dataset.readingPlace = "";
  return row.getBoundingClientRect().top - top;
};

export type TabStop = { name: string; focused: boolean; disabled: boolean; shown: boolean };

/** What the focus is on, as a person meets it: its name, and whether it is a stop worth making. */
export const tabStop = (_: unknown): TabStop => {
  const e = document.activeElement as HTMLElement | null;
  const focused = !!e && e !== document.body && e !== document.documentElement;
  const box = e?.getBoundingClientRect();
  const inView = !!box && box.width > 0 && box.height > 0 && box.bottom > 0 && box.right > 0 && box.top < innerHeight && box.left < innerWidth;
  return {
    name: focused ? (e!.getAttribute("aria-label") ?? e!.textContent?.trim().slice(0, 60) ?? e!.tagName) : "nothing",
    focused,
    disabled: focused && (e!.getAttribute("aria-disabled") === "true" || (e as HTMLButtonElement).disabled === true),
    shown: focused && inView && getComputedStyle(e!).visibility !== "hidden" && Number(getComputedStyle(e!).opacity) > 0,
  };
};

/** Resolves once what is opening or fading has ended (not what runs for good, a spinner's turn). */
export const animationsEnded = (_: unknown) =>
  Promise.all(
    document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {})),
  ).then(() => null);
