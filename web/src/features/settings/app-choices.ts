// The applications of the "Open in…" choices. The shell's opener maps each
// name to a Linux program and refuses any other, so these lists must hold
// exactly the names of its table (src/shell/opener.cpp); a test compares them.

export const TERMINAL_APPS = ["Terminal", "Warp", "Ghostty", "Alacritty", "kitty"] as const;

export const EDITOR_APPS = [
  "Visual Studio Code",
  "Cursor",
  "Zed",
  "Sublime Text",
  "IntelliJ IDEA",
  "WebStorm",
  "PhpStorm",
] as const;
