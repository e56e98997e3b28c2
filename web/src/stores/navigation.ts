// Where the user is: one of the main views, the open session, and the
// Settings tab while Settings is open. Not persisted: every start opens Home.

export type View = "home" | "search" | "session";

export interface Navigation {
  view: View;
  selectedId: string | null;
  settingsTab: string | null;
}

export const INITIAL_NAVIGATION: Navigation = { view: "home", selectedId: null, settingsTab: null };

export type NavigationAction =
  | { type: "navigate"; view: View }
  | { type: "openSession"; workspaceId: string }
  | { type: "closeSession"; workspaceId: string }
  | { type: "openSettings"; tab?: string }
  | { type: "closeSettings" }
  | { type: "settingsTabChanged"; tab: string };

export function navigationReducer(state: Navigation, action: NavigationAction): Navigation {
  switch (action.type) {
    case "navigate":
      return { ...state, view: action.view };
    case "openSession":
      return { ...state, view: "session", selectedId: action.workspaceId };
    case "closeSession":
      if (state.selectedId !== action.workspaceId) return state;
      return { ...state, selectedId: null, view: state.view === "session" ? "home" : state.view };
    case "openSettings":
      return { ...state, settingsTab: action.tab ?? "general" };
    case "closeSettings":
      return { ...state, settingsTab: null };
    case "settingsTabChanged":
      return state.settingsTab === null ? state : { ...state, settingsTab: action.tab };
  }
}

/** The page-view route; the workspace id never appears in it. */
export function routeOf(nav: Navigation): string {
  if (nav.settingsTab !== null) return `/settings/${nav.settingsTab}`;
  if (nav.view === "session") return "/session";
  return `/${nav.view}`;
}

/** The workspace the core should treat as on screen: only while a session is the view. */
export function activeWorkspaceOf(nav: Navigation): string | null {
  return nav.view === "session" ? nav.selectedId : null;
}
