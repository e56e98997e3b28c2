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

export type Contrast = { part: string; ratio: number; text: string; background: string };

/**
 * The contrast of each text part (title, description, action) of every notice shown against what
 * it is drawn on, from the computed colours: each painted over what lies beneath it on a canvas and
 * read back as sRGB, so any colour syntax and any transparency count as drawn.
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
    const parts: [string, HTMLElement | null, string[]][] = [
      ["title", title, [surface]],
      ["description", toast.querySelector<HTMLElement>("[data-description]"), [surface]],
      ["action", action, action ? [surface, getComputedStyle(action).backgroundColor] : []],
    ];
    for (const [name, element, under] of parts) {
      if (!element) continue;
      const background = paint(under);
      const text = paint([...under, getComputedStyle(element).color]);
      const [a, b] = [luminance(text), luminance(background)].sort((x, y) => y - x);
      out.push({
        part: `${title?.textContent ?? ""}: ${name}`,
        ratio: (a! + 0.05) / (b! + 0.05),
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

/** What the contrasts break of the 4.5:1 that text needs, one line each. */
export function unreadable(measured: Contrast[], where: string): string[] {
  return measured
    .filter((m) => m.ratio < 4.5)
    .map((m) => `${where}, ${m.part}: ${m.ratio.toFixed(2)} (${m.text} on ${m.background})`);
}
