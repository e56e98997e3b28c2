// The colour themes of the page. Their colours live in styles.css under
// `[data-theme="<id>"]`, and index.html carries a copy of the ids, groups and
// backgrounds so that the first paint is already in the stored theme.

export type ThemeGroup = "Dark" | "Light";

export interface Theme {
  readonly id: string;
  readonly label: string;
  readonly group: ThemeGroup;
}

/** In the order of the Settings > Themes grids; the first is the fallback for an unknown id. */
export const THEMES: readonly Theme[] = [
  { id: "github-copilot-dark", label: "Github Co-pilot Dark", group: "Dark" },
  { id: "default-dark", label: "Default Dark", group: "Dark" },
  { id: "one-dark", label: "One Dark", group: "Dark" },
  { id: "tokyo-night", label: "Tokyo Night", group: "Dark" },
  { id: "catppuccin-mocha", label: "Catppuccin Mocha", group: "Dark" },
  { id: "dracula", label: "Dracula", group: "Dark" },
  { id: "nord", label: "Nord", group: "Dark" },
  { id: "github-dark", label: "GitHub Dark", group: "Dark" },
  { id: "gruvbox-dark", label: "Gruvbox Dark", group: "Dark" },
  { id: "rose-pine", label: "Rosé Pine", group: "Dark" },
  { id: "light", label: "Light", group: "Light" },
  { id: "github-light", label: "GitHub Light", group: "Light" },
  { id: "solarized-light", label: "Solarized Light", group: "Light" },
  { id: "catppuccin-latte", label: "Catppuccin Latte", group: "Light" },
  { id: "rose-pine-dawn", label: "Rosé Pine Dawn", group: "Light" },
];

export const DEFAULT_THEME_ID = "github-copilot-dark";

export const THEME_STORAGE_KEY = "grovekeep.theme";

export function themeById(id: string | null | undefined): Theme {
  return THEMES.find((theme) => theme.id === id) ?? THEMES[0]!;
}

/**
 * Shows a theme on the page. The class `dark` carries the dark status
 * colours and the `dark:` variants, so it follows the theme's group.
 */
export function applyTheme(id: string | null | undefined): Theme {
  const theme = themeById(id);
  const root = document.documentElement;
  root.setAttribute("data-theme", theme.id);
  root.classList.toggle("dark", theme.group === "Dark");
  return theme;
}
