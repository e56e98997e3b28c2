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
      resolve({
        gap: el.scrollHeight - el.scrollTop - el.clientHeight,
        lastLineShown: end <= view.bottom + 1 && end > view.top,
        views: el.scrollHeight / el.clientHeight,
        rows: rows.length,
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
