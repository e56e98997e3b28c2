// The page's view preferences: one JSON record in local storage, read once at
// start. Reading never fails: whatever the stored text holds, a record comes
// out, because a preference is never worth a blank page.

export type ChatDensity = "tight" | "loose" | "roomy";

export interface ModelChoice {
  readonly value: string;
  readonly name: string;
  readonly group: string;
}

export interface WorkspacePrefs {
  /** The composer's draft. */
  readonly inputText?: string;
  // Left by older versions; nothing reads them, yet they are written back as they came.
  readonly modelKey?: string;
  readonly variant?: string;
  readonly sessionId?: string;
}

/**
 * At run time a loaded record also carries every other key it was stored
 * with (the older ones included), so that writing it back loses nothing.
 */
export interface Prefs {
  readonly autoCheckUpdates: boolean;
  readonly terminalApp: string;
  readonly editorApp: string;
  readonly disabledModels: readonly string[];
  readonly modelCatalog: readonly ModelChoice[];
  readonly workspace: Readonly<Record<string, WorkspacePrefs>>;
  readonly collapsedProjects: Readonly<Record<string, true>>;
  readonly chatDensity: ChatDensity;
  readonly changesPanelWidthPx: number;
  readonly changesPanelOpen: boolean;
}

export type WorkspacePatch = Partial<WorkspacePrefs>;

export const PREFS_STORAGE_KEY = "grovekeep.prefs";

export const CHANGES_PANEL_MIN_PX = 320;
export const CHANGES_PANEL_MAX_PX = 1200;

export const DEFAULT_PREFS: Prefs = Object.freeze({
  autoCheckUpdates: true,
  terminalApp: "Terminal",
  editorApp: "Visual Studio Code",
  disabledModels: Object.freeze([]),
  modelCatalog: Object.freeze([]),
  workspace: Object.freeze({}),
  collapsedProjects: Object.freeze({}),
  chatDensity: "loose",
  changesPanelWidthPx: 420,
  changesPanelOpen: false,
});

// The width an older percentage is taken of when the window reports none.
const FALLBACK_WINDOW_WIDTH = 1280;

const CHAT_DENSITIES: readonly string[] = ["tight", "loose", "roomy"] satisfies ChatDensity[];
const WORKSPACE_TEXT_KEYS: readonly string[] = ["inputText", "modelKey", "variant", "sessionId"];

type JsonObject = Record<string, unknown>;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function ofType<T>(value: unknown, type: "string" | "boolean", fallback: T): T {
  return typeof value === type ? (value as T) : fallback;
}

function isModelChoice(value: unknown): value is ModelChoice {
  return (
    isObject(value) &&
    typeof value.value === "string" &&
    typeof value.name === "string" &&
    typeof value.group === "string"
  );
}

export function clampChangesPanelWidth(px: number): number {
  return Math.min(CHANGES_PANEL_MAX_PX, Math.max(CHANGES_PANEL_MIN_PX, px));
}

function listOf<T>(value: unknown, keep: (entry: unknown) => entry is T): T[] {
  return Array.isArray(value) ? value.filter(keep) : [];
}

function collapsedGroups(value: unknown): Record<string, true> {
  if (!isObject(value)) return {};
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, true] => entry[1] === true));
}

function workspaceRecord(stored: JsonObject): WorkspacePrefs {
  return Object.fromEntries(
    Object.entries(stored).filter(([key, value]) => !WORKSPACE_TEXT_KEYS.includes(key) || typeof value === "string"),
  );
}

// Before the per-workspace record existed, each of these lived in a map of its own.
const OLDER_WORKSPACE_MAPS = [
  ["workspaceModels", "modelKey"],
  ["workspaceVariants", "variant"],
  ["workspaceSessions", "sessionId"],
] as const;

function workspaceMap(stored: JsonObject): Record<string, WorkspacePrefs> {
  // A Map, because workspace ids are keys we do not choose ("__proto__" included).
  const map = new Map<string, WorkspacePrefs>();
  if (isObject(stored.workspace)) {
    for (const [id, record] of Object.entries(stored.workspace)) {
      if (isObject(record)) map.set(id, workspaceRecord(record));
    }
  }
  for (const [olderKey, field] of OLDER_WORKSPACE_MAPS) {
    const older = stored[olderKey];
    if (!isObject(older)) continue;
    for (const [id, value] of Object.entries(older)) {
      if (typeof value === "string") map.set(id, { ...map.get(id), [field]: value });
    }
  }
  return Object.fromEntries(map);
}

function changesPanelWidth(stored: JsonObject, windowWidth: number | undefined): number {
  const px = finite(stored.changesPanelWidthPx);
  if (px !== undefined) return clampChangesPanelWidth(px);
  const pct = finite(stored.changesPanelWidthPct);
  if (pct === undefined) return DEFAULT_PREFS.changesPanelWidthPx;
  const basis = windowWidth !== undefined && windowWidth > 0 && Number.isFinite(windowWidth)
    ? windowWidth
    : FALLBACK_WINDOW_WIDTH;
  return clampChangesPanelWidth(Math.round((pct / 100) * basis));
}

/**
 * The record for the stored text (`null` when nothing is stored). Text that
 * is not a JSON object gives the defaults; a key of the wrong type gives its
 * default alone, the rest of the record stays.
 */
export function loadPrefs(storedText: string | null, windowWidth: number | undefined): Prefs {
  let stored: unknown;
  try {
    stored = JSON.parse(storedText ?? "{}");
  } catch {
    return DEFAULT_PREFS;
  }
  if (!isObject(stored)) return DEFAULT_PREFS;

  const defaults = DEFAULT_PREFS;
  return {
    ...defaults,
    ...stored,
    autoCheckUpdates: ofType(stored.autoCheckUpdates, "boolean", defaults.autoCheckUpdates),
    terminalApp: ofType(stored.terminalApp, "string", defaults.terminalApp),
    editorApp: ofType(stored.editorApp, "string", defaults.editorApp),
    disabledModels: listOf(stored.disabledModels, (key): key is string => typeof key === "string"),
    modelCatalog: listOf(stored.modelCatalog, isModelChoice),
    workspace: workspaceMap(stored),
    collapsedProjects: collapsedGroups(stored.collapsedProjects),
    chatDensity: CHAT_DENSITIES.includes(stored.chatDensity as string)
      ? (stored.chatDensity as ChatDensity)
      : defaults.chatDensity,
    changesPanelWidthPx: changesPanelWidth(stored, windowWidth),
    changesPanelOpen: ofType(stored.changesPanelOpen, "boolean", defaults.changesPanelOpen),
  };
}

export function withPref<K extends keyof Prefs>(prefs: Prefs, key: K, value: Prefs[K]): Prefs {
  return { ...prefs, [key]: value };
}

/** Merges a patch into one workspace's record, creating the record when there is none. */
export function withWorkspacePref(
  prefs: Prefs,
  workspaceId: string,
  patch: WorkspacePatch | ((current: WorkspacePrefs) => WorkspacePatch),
): Prefs {
  const current = Object.hasOwn(prefs.workspace, workspaceId) ? prefs.workspace[workspaceId]! : {};
  const delta = typeof patch === "function" ? patch(current) : patch;
  return { ...prefs, workspace: { ...prefs.workspace, [workspaceId]: { ...current, ...delta } } };
}
