import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";

import { applyTheme, DEFAULT_THEME_ID, THEMES } from "./themes";

const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const stylesheet = read("../styles.css");
const indexHtml = read("../../index.html");

const COLOURS = [
  "background", "foreground", "card", "card-foreground", "popover", "popover-foreground",
  "primary", "primary-foreground", "secondary", "secondary-foreground", "muted", "muted-foreground",
  "accent", "accent-foreground", "destructive", "border", "input", "ring",
  "sidebar", "sidebar-foreground", "sidebar-primary", "sidebar-primary-foreground",
  "sidebar-accent", "sidebar-accent-foreground", "sidebar-border", "sidebar-ring",
];
const STATUS = ["additions", "deletions", "warning", "info", "merged"];

type Declarations = Record<string, string>;

// The custom properties of every innermost block, by selector.
function blocks(css: string): Map<string, Declarations> {
  const found = new Map<string, Declarations>();
  const source = css.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const [, head, body] of source.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
    const selector = head!.split(";").pop()!.trim();
    const declarations: Declarations = {};
    for (const [, name, value] of body!.matchAll(/--([\w-]+)\s*:\s*([^;]+);/g)) declarations[name!] = value!.trim();
    found.set(selector, declarations);
  }
  return found;
}

const sheet = blocks(stylesheet);
const block = (selector: string) => sheet.get(selector) ?? {};
const themeBlock = (id: string) => block(`[data-theme="${id}"]`);

// What the root element ends up with for a theme: the three layers, later ones winning.
function resolved(id: string): Declarations {
  const dark = THEMES.find((theme) => theme.id === id)?.group === "Dark";
  return { ...block(":root"), ...(dark ? block(".dark") : {}), ...themeBlock(id) };
}

// Linear-light sRGB channels of a hex or oklch() colour.
function linearRgb(colour: string): [number, number, number] {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour);
  if (hex) {
    const digits = hex[1]!.length === 3 ? [...hex[1]!].map((d) => d + d).join("") : hex[1]!;
    const channel = (i: number) => {
      const c = parseInt(digits.slice(i, i + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return [channel(0), channel(2), channel(4)];
  }
  const oklch = /^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)\s*\)$/.exec(colour);
  if (!oklch) throw new Error(`cannot read the colour ${colour}`);
  const lightness = Number(oklch[1]) / (oklch[2] ? 100 : 1);
  const hue = (Number(oklch[4]) * Math.PI) / 180;
  const a = Number(oklch[3]) * Math.cos(hue);
  const b = Number(oklch[3]) * Math.sin(hue);
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (v: number) => Math.min(1, Math.max(0, v));
  return [
    clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ];
}

function contrast(one: string, other: string): number {
  const luminance = (colour: string) => {
    const [r, g, b] = linearRgb(colour);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(one), luminance(other)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

describe("stylesheet", () => {
  it.each(THEMES.map((theme) => [theme.id]))("%s sets all its colours and no stray ones", (id) => {
    const own = id === DEFAULT_THEME_ID ? [...COLOURS, "additions", "deletions"] : COLOURS;
    expect(Object.keys(themeBlock(id)).sort()).toEqual([...own].sort());
  });

  it.each([
    [":root", [...COLOURS, ...STATUS, "radius"]],
    [".dark", [...COLOURS, ...STATUS]],
  ])("the base layer %s sets every colour", (selector, names) => {
    expect(Object.keys(block(selector)).sort()).toEqual([...names].sort());
  });

  it.each(THEMES.map((theme) => [theme.id]))("%s ties its rings and sidebar primary to its primary", (id) => {
    const t = themeBlock(id);
    expect([t.ring, t["sidebar-primary"], t["sidebar-ring"]]).toEqual([t.primary, t.primary, t.primary]);
    if (id !== DEFAULT_THEME_ID) expect(t.input).toBe(t.border);
    if (id !== DEFAULT_THEME_ID && id !== "github-light") expect(t.popover).toBe(t.card);
  });

  it.each([
    ["github-copilot-dark", "#3fb950", "#f85149"],
    ["dracula", "oklch(79% 0.16 162)", "oklch(72% 0.19 25)"],
    ["nord", "oklch(79% 0.16 162)", "oklch(72% 0.19 25)"],
    ["github-light", "oklch(65% 0.17 162)", "oklch(58% 0.22 25)"],
    ["rose-pine-dawn", "oklch(65% 0.17 162)", "oklch(58% 0.22 25)"],
  ])("%s draws added and removed lines in its layer's status colours", (id, additions, deletions) => {
    expect([resolved(id).additions, resolved(id).deletions]).toEqual([additions, deletions]);
  });

  it("gives every variable a colour utility and derives the radii", () => {
    const theme = block("@theme inline");
    for (const name of [...COLOURS, ...STATUS]) expect(theme[`color-${name}`], name).toBe(`var(--${name})`);
    expect([theme["radius-sm"], theme["radius-md"], theme["radius-lg"], theme["radius-xl"]]).toEqual([
      "calc(var(--radius) * 0.6)",
      "calc(var(--radius) * 0.8)",
      "var(--radius)",
      "calc(var(--radius) * 1.4)",
    ]);
  });
});

describe("contrast of text on its surface", () => {
  const PAIRS = [
    ["foreground", "background"],
    ["card-foreground", "card"],
    ["popover-foreground", "popover"],
    ["primary-foreground", "primary"],
    ["secondary-foreground", "secondary"],
    ["accent-foreground", "accent"],
    ["sidebar-foreground", "sidebar"],
    ["sidebar-accent-foreground", "sidebar-accent"],
    ["sidebar-primary-foreground", "sidebar-primary"],
  ] as const;

  // Both colours of these pairs are fixed for the theme; everything else must read at 4.5:1.
  const FIXED_SHORT: Record<string, string[]> = {
    "github-copilot-dark": ["primary-foreground", "sidebar-primary-foreground"],
  };

  it.each([
    ["#fff", "#000", 21],
    ["#777", "#fff", 4.48],
    ["oklch(100% 0 0)", "#000", 21],
    ["oklch(62.8% 0.2577 29.23)", "#000", 5.25],
  ])("reads %s against %s as %d:1", (one, other, ratio) => {
    expect(contrast(one, other)).toBeCloseTo(ratio, 1);
  });

  it.each([[":root"], [".dark"], ...THEMES.map((theme) => [theme.id])])("%s", (id) => {
    const colours = THEMES.some((theme) => theme.id === id) ? resolved(id) : block(id);
    const short = PAIRS.filter(([text, surface]) => contrast(colours[text]!, colours[surface]!) < 4.5).map(
      ([text]) => text,
    );
    expect(short).toEqual(FIXED_SHORT[id] ?? []);
  });
});

describe("start-up script in index.html", () => {
  const script = /<script>([\s\S]*?)<\/script>/.exec(indexHtml)![1]!;
  const table = new Function(`return ${/var themes = (\{[\s\S]*?\});/.exec(script)![1]}`)() as Record<
    string,
    [number, string]
  >;
  const root = document.documentElement;

  function boot(stored: string | null) {
    localStorage.clear();
    if (stored !== null) localStorage.setItem("grovekeep.theme", stored);
    root.removeAttribute("data-theme");
    root.className = "";
    root.removeAttribute("style");
    new Function(script)();
    return {
      theme: root.getAttribute("data-theme"),
      dark: root.classList.contains("dark"),
      background: root.style.backgroundColor,
    };
  }

  const rgb = (colour: string) => {
    const [r, g, b] = linearRgb(colour).map((c) => {
      const encoded = c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055;
      return Math.round(encoded * 255);
    });
    return `rgb(${r}, ${g}, ${b})`;
  };

  afterEach(() => localStorage.clear());

  it("knows exactly the theme list", () => {
    expect(Object.keys(table)).toEqual(THEMES.map((theme) => theme.id));
  });

  it.each(THEMES.map((theme) => [theme.id, theme.group]))("paints %s (%s) as the stylesheet does", (id, group) => {
    expect(boot(id)).toEqual({ theme: id, dark: group === "Dark", background: rgb(themeBlock(id).background!) });
  });

  it.each([
    ["nothing stored", null, { theme: "github-copilot-dark", dark: true, background: "rgb(10, 12, 16)" }],
    ["an unknown id", "neon", { theme: "neon", dark: true, background: "rgb(13, 14, 17)" }],
  ])("paints %s", (_what, stored, expected) => {
    expect(boot(stored)).toEqual(expected);
  });
});

describe("applyTheme", () => {
  it.each([
    ["dracula", "dracula", true],
    ["github-light", "github-light", false],
    ["neon", "github-copilot-dark", true],
    ["", "github-copilot-dark", true],
  ])("shows %s as %s (dark %s)", (id, shown, dark) => {
    const root = document.documentElement;
    root.className = dark ? "" : "dark";
    expect(applyTheme(id).id).toBe(shown);
    expect([root.getAttribute("data-theme"), root.classList.contains("dark")]).toEqual([shown, dark]);
  });
});
