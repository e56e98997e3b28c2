// Links never navigate the app's own page: the page is the whole application,
// and a navigation would drop its state. Web and mail links open outside,
// through the shell's opener; everything else is stopped.
import { shellPresence } from "@/core/transport";

const EXTERNAL_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

export type LinkDecision =
  | { kind: "ignore" } // left to the web view
  | { kind: "block" } // would leave the page, but is not opened anywhere
  | { kind: "open"; url: string };

/** What a plain primary click on a link with this `href` does. */
export function decideLink(href: string | null, pageUrl: string): LinkDecision {
  if (href === null) return { kind: "ignore" };
  // A fragment of this page scrolls and keeps everything.
  if (href.trim().startsWith("#")) return { kind: "ignore" };
  let url: URL;
  try {
    url = new URL(href, pageUrl);
  } catch {
    return { kind: "ignore" };
  }
  if (!EXTERNAL_SCHEMES.has(url.protocol)) return { kind: "block" };
  // The app's own address opened elsewhere would only show it outside the shell.
  if (url.origin === new URL(pageUrl).origin) return { kind: "block" };
  return { kind: "open", url: url.href };
}

function openExternally(url: string) {
  if (shellPresence() === "absent") {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  import("./open-link-shell")
    .then((m) => m.default(url))
    .catch((error) => console.error("Failed to open link externally:", url, error));
}

function onClick(event: MouseEvent) {
  if (event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.altKey) return;
  const target = event.target instanceof Element ? event.target : null;
  const link = target?.closest("a, area");
  if (!link) return;
  const decision = decideLink(link.getAttribute("href"), location.href);
  if (decision.kind === "ignore") return;
  event.preventDefault();
  if (decision.kind === "open") openExternally(decision.url);
}

let installed = false;

/** Installed once, before the first render, for the whole life of the page. */
export function installLinkHandler() {
  if (installed) return;
  installed = true;
  document.addEventListener("click", onClick, true);
}
