import { afterEach, beforeAll, expect, it } from "vitest";

import { focusWasLost, installFocusReturn } from "./focus-return";

// jsdom lays nothing out; every element counts as drawn, as it would be on screen.
beforeAll(() => {
  Element.prototype.getClientRects = function () {
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  };
  installFocusReturn();
});

// Let go of the focus first, so that clearing the page loses nothing the next case would see rescued.
afterEach(async () => {
  (document.activeElement as HTMLElement | null)?.blur();
  document.body.replaceChildren();
  await turns();
});

// Three turns: the rescue, checked two turns after the loss, has run by then however slow the
// machine (timers of one delay run in the order they were set).
const turns = () => new Promise((r) => setTimeout(() => setTimeout(() => setTimeout(r))));

/**
 * A sidebar with the session's row as its fallback and a main area with the composer as its own;
 * `lose` takes the focused control away. Like WebKit (and jsdom), nothing tells the page with a
 * focusout that the control went.
 */
function page() {
  document.body.innerHTML = `
    <nav data-focus-region=""><button id="row" data-focus-fallback="">row</button><button id="menu">menu</button></nav>
    <main data-focus-region="" tabindex="-1"><div id="card"><button id="allow">Allow once</button></div>
      <textarea id="composer" data-focus-fallback=""></textarea></main>`;
  return (id: string) => document.getElementById(id)!;
}

it.each<[string, string, (el: (id: string) => HTMLElement) => void, string]>([
  ["an answered card gives the focus to the composer", "allow", (el) => el("card").remove(), "composer"],
  ["a removed sidebar control gives it to the session's row", "menu", (el) => el("menu").remove(), "row"],
  [
    "without a fallback in reach the main area takes it",
    "allow",
    (el) => {
      el("composer").remove();
      el("card").remove();
    },
    "main",
  ],
])("%s", async (_what, focused, lose, expected) => {
  const el = page();
  el(focused).focus();
  lose(el);
  await turns();
  const active = document.activeElement!;
  expect(active.id || active.tagName.toLowerCase()).toBe(expected);
});

it("a focus that moved on to another control is left there", async () => {
  const el = page();
  el("allow").focus();
  el("menu").focus();
  el("card").remove();
  await turns();
  expect(document.activeElement).toBe(el("menu"));
});

it.each<[string, boolean, boolean, boolean]>([
  ["a removed element with the body focused", false, false, true],
  ["a connected element", true, false, false],
  ["an element inside an inert part", true, true, true],
])("focusWasLost: %s", (_what, connected, inert, lost) => {
  const outer = document.createElement("div");
  const element = document.createElement("button");
  outer.append(element);
  if (inert) outer.setAttribute("inert", "");
  if (connected) document.body.append(outer);
  expect(focusWasLost(element, document.body)).toBe(lost);
  expect(focusWasLost(element, outer)).toBe(false);
});

it.each([
  ["Tab from the last control comes round to the first", "composer", false, "row"],
  ["Shift+Tab from the first goes round to the last", "row", true, "composer"],
  ["a control in between is left to the browser", "menu", false, "menu"],
])("%s", (_, from, shiftKey, to) => {
  const el = page();
  el("composer").insertAdjacentHTML("afterend", '<button id="later" tabindex="-1">later</button><button disabled>off</button>');
  el(from).focus();
  const key = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
  el(from).dispatchEvent(key);
  expect(document.activeElement?.id).toBe(to);
  expect(key.defaultPrevented).toBe(from !== to);
});

it("leaves Tab alone once a dialog has kept it", () => {
  const el = page();
  el("composer").focus();
  el("composer").addEventListener("keydown", (event) => event.preventDefault());
  el("composer").dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
  expect(document.activeElement?.id).toBe("composer");
});
