// Where the keyboard focus goes back to. The page's dialogs open from state, not from a trigger
// the dialog library knows, and many open from a menu entry that is gone by the time the dialog
// closes; controls also go away under the focus (a removed row, an answered card, a column made
// inert). Without help the focus then falls to the document body, and a keyboard user starts
// again from the top of the page.
//
// So the page follows the focus: it remembers the last few elements that held it, and for an
// element inside a menu or popover the control that opened that menu. A dialog takes as its
// opener the last element focused outside it and gives the focus back to it when it closes. When
// that element is gone, the focus goes to the fallback of the region it was in: an element of
// the region marked with `data-focus-fallback` (the open session's row in the sidebar, the
// composer in a session view), else the main area.

const FOCUS_REGION = "data-focus-region";
const FOCUS_FALLBACK = "data-focus-fallback";

/** Spread on a part of the page (the sidebar, the main area) whose fallback a lost focus goes to. */
export const focusRegion = { [FOCUS_REGION]: "" };

/** Spread on the element of a region that takes the focus when the focused one of the region goes. */
export function focusFallback(on = true) {
  return { [FOCUS_FALLBACK]: on ? "" : undefined };
}

const HISTORY_LENGTH = 8;

/** Most recent last; elements may have left the document since. */
const history: HTMLElement[] = [];
/** For an element inside a menu or popover: the control outside it that opened it. */
const owners = new WeakMap<HTMLElement, HTMLElement>();
/** The region an element was in when it was focused, still known once the element is gone. */
const regions = new WeakMap<HTMLElement, Element>();

/** A dialog's opener, and the opener of the dialog that opener sat in. */
export interface Opener {
  element: HTMLElement | null;
  /** Set when the opener was inside another dialog, which may have closed meanwhile. */
  outer: Opener | null;
}
const dialogOpeners = new WeakMap<Element, Opener>();

const POPPER = "[data-radix-popper-content-wrapper]";

/** The control that opened the menu or popover holding `element`, or null outside one. */
function ownerOf(element: HTMLElement): HTMLElement | null {
  const popper = element.closest(POPPER);
  if (!popper) return null;
  // A menu's or popover's trigger names its content in aria-controls while it is open.
  const contentId = popper.firstElementChild?.id;
  const trigger = contentId ? document.querySelector<HTMLElement>(`[aria-controls="${CSS.escape(contentId)}"]`) : null;
  // A context menu has no such trigger: what held the focus before it opened stands in.
  const opener = trigger ?? [...history].reverse().find((e) => !e.closest(POPPER)) ?? null;
  // A submenu's trigger sits in its parent menu, which has an owner of its own.
  return opener ? (owners.get(opener) ?? opener) : null;
}

function remember(event: FocusEvent) {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return;
  const owner = ownerOf(target);
  if (owner) owners.set(target, owner);
  const region = (owner ?? target).closest(`[${FOCUS_REGION}]`);
  if (region) regions.set(target, region);
  const at = history.indexOf(target);
  if (at !== -1) history.splice(at, 1);
  history.push(target);
  if (history.length > HISTORY_LENGTH) history.shift();
}

/** Whether focusing the element would put the focus somewhere a person can see and use. */
function canTakeFocus(element: HTMLElement | null | undefined): element is HTMLElement {
  return (
    !!element &&
    element.isConnected &&
    !element.closest("[inert], [aria-hidden=true]") &&
    !(element as HTMLButtonElement).disabled &&
    element.getClientRects().length > 0
  );
}

/** Where the focus goes when `lost`, an element that held it, can no longer take it. */
function fallbackFor(lost: HTMLElement | null): HTMLElement | null {
  const region = lost ? (regions.get(lost) ?? lost.closest(`[${FOCUS_REGION}]`)) : null;
  const inRegion = region?.querySelector<HTMLElement>(`[${FOCUS_FALLBACK}]`);
  if (canTakeFocus(inRegion)) return inRegion;
  const main = document.querySelector<HTMLElement>("main");
  const inMain = main?.querySelector<HTMLElement>(`[${FOCUS_FALLBACK}]`);
  if (canTakeFocus(inMain)) return inMain;
  return canTakeFocus(main) ? main : null;
}

const CONTROLS = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

/** Focuses the first control inside `container` that can take the focus. */
export function focusFirstControl(container: Element | null) {
  const controls = container ? Array.from(container.querySelectorAll<HTMLElement>(CONTROLS)) : [];
  controls.find(canTakeFocus)?.focus();
}

/** The control that opened `dialog`: the last element focused outside it, menus resolved to their trigger. */
export function openerOf(dialog: Element): Opener {
  const last = [...history].reverse().find((e) => !dialog.contains(e)) ?? null;
  const element = last ? (owners.get(last) ?? last) : null;
  const outerDialog = element?.closest("[role=dialog]");
  const opener = { element, outer: outerDialog ? (dialogOpeners.get(outerDialog) ?? null) : null };
  dialogOpeners.set(dialog, opener);
  return opener;
}

/**
 * Gives the focus back to a closed dialog's opener; when the opener is gone, to the opener of the
 * dialog it sat in, else to the fallback of its region. Focus that already went somewhere else
 * (a dialog that opened as this one closed) is left where it is.
 */
export function returnFocus(opener: Opener) {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && active.isConnected) return;
  for (let o: Opener | null = opener; o; o = o.outer) {
    if (canTakeFocus(o.element)) return o.element.focus();
  }
  fallbackFor(opener.element)?.focus();
}

/**
 * The focus is lost when the element that held it was removed or made inert and nothing else took
 * it: the body (or nothing) holds it now.
 */
export function focusWasLost(lost: Element, active: Element | null): boolean {
  if (active && active !== document.body) return false;
  return !lost.isConnected || lost.closest("[inert]") !== null;
}

/**
 * Gives a lost focus to the fallback of its region. Checked two turns later, after the dialog
 * library has given the focus back where it knows better.
 */
function rescueLater(lost: HTMLElement) {
  setTimeout(() =>
    setTimeout(() => {
      if (focusWasLost(lost, document.activeElement)) fallbackFor(lost)?.focus();
    }),
  );
}

/** The element that holds the focus as far as focus events told; null once it let go of it. */
let holder: HTMLElement | null = null;

function track(event: FocusEvent) {
  if (event.target instanceof HTMLElement) holder = event.target;
}

// Chromium reports a focused element's removal with a focusout (no related target); WebKit fires
// nothing when the focused element is removed, so the document's changes are watched as well.
function rescue(event: FocusEvent) {
  const lost = event.target;
  if (lost === holder) holder = null;
  if (event.relatedTarget !== null || !(lost instanceof HTMLElement)) return;
  rescueLater(lost);
}

function watchRemovals() {
  const lost = holder;
  if (!lost || !focusWasLost(lost, document.activeElement)) return;
  holder = null;
  rescueLater(lost);
}

/** Whether Tab stops at the element: a control a person can reach, none with tabindex -1. */
function isTabStop(element: HTMLElement) {
  return element.tabIndex >= 0 && canTakeFocus(element) && getComputedStyle(element).visibility !== "hidden";
}

/** The page's first Tab stop, or its last; read from that end only, a long diff's rows unread. */
function endStop(last: boolean): HTMLElement | null {
  const all = document.querySelectorAll<HTMLElement>(CONTROLS);
  const step = last ? -1 : 1;
  for (let i = last ? all.length - 1 : 0; i >= 0 && i < all.length; i += step) if (isTabStop(all[i])) return all[i];
  return null;
}

/**
 * Tab from the page's last control (or Shift+Tab from its first) comes round to the other end.
 * Left to the browser, the focus left the page's controls for the document itself: a stop between
 * the main area and the sidebar that focused nothing, in the window, which has nothing else to
 * focus. A dialog or a menu keeps the focus in itself, and says so by handling the key first.
 */
function wrapTab(event: KeyboardEvent) {
  if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active !== endStop(!event.shiftKey)) return;
  const other = endStop(event.shiftKey);
  if (!other) return;
  event.preventDefault();
  other.focus();
}

let installed = false;

/** Starts following the focus; once for the life of the page. */
export function installFocusReturn() {
  if (installed) return;
  installed = true;
  document.addEventListener("focusin", remember, true);
  document.addEventListener("focusin", track, true);
  document.addEventListener("focusout", rescue, true);
  window.addEventListener("keydown", wrapTab);
  // Only removals and inert flags are of interest: the records stay few even while a long answer
  // or a large diff is drawn, and the check itself is two reads.
  new MutationObserver(watchRemovals).observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["inert"],
  });
}
