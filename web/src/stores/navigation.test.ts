import { describe, expect, it } from "vitest";

import { INITIAL_NAVIGATION, activeWorkspaceOf, navigationReducer, routeOf, type Navigation, type NavigationAction } from "./navigation";

const run = (actions: NavigationAction[], from: Navigation = INITIAL_NAVIGATION) =>
  actions.reduce(navigationReducer, from);

describe("navigation", () => {
  it.each<[string, NavigationAction[], string, string | null]>([
    ["start", [], "/home", null],
    ["a session", [{ type: "openSession", workspaceId: "w1" }], "/session", "w1"],
    ["settings over a session keeps the session active",
      [{ type: "openSession", workspaceId: "w1" }, { type: "openSettings" }], "/settings/general", "w1"],
    ["closing settings returns to the session",
      [{ type: "openSession", workspaceId: "w1" }, { type: "openSettings", tab: "models" }, { type: "closeSettings" }],
      "/session", "w1"],
    ["a tab change while closed is ignored", [{ type: "settingsTabChanged", tab: "themes" }], "/home", null],
    ["a tab change while open", [{ type: "openSettings" }, { type: "settingsTabChanged", tab: "themes" }],
      "/settings/themes", null],
    ["search keeps the selection but no workspace is active",
      [{ type: "openSession", workspaceId: "w1" }, { type: "navigate", view: "search" }], "/search", null],
    ["closing the shown session goes home",
      [{ type: "openSession", workspaceId: "w1" }, { type: "closeSession", workspaceId: "w1" }], "/home", null],
    ["closing another session changes nothing",
      [{ type: "openSession", workspaceId: "w1" }, { type: "closeSession", workspaceId: "w2" }], "/session", "w1"],
  ])("%s", (_, actions, route, active) => {
    const nav = run(actions);
    expect(routeOf(nav)).toBe(route);
    expect(activeWorkspaceOf(nav)).toBe(active);
  });

  it("closing the selected session from search clears the selection and stays on search", () => {
    const nav = run([
      { type: "openSession", workspaceId: "w1" },
      { type: "navigate", view: "search" },
      { type: "closeSession", workspaceId: "w1" },
    ]);
    expect(nav).toEqual({ view: "search", selectedId: null, settingsTab: null });
  });
});
