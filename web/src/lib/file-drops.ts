// The page handles no dropped files. Left alone, a file dropped on the composer puts its path in
// the text (WebKit offers a file as text/uri-list, which a text box takes as text) and a file
// dropped anywhere else opens in place of the page. So a drag that carries files or addresses is
// refused everywhere on the page before any element sees it; dragged plain text still drops.

/** Whether a drag offering these types carries files or addresses. */
export function carriesFiles(types: readonly string[]): boolean {
  return types.includes("Files") || types.includes("text/uri-list");
}

function refuse(event: DragEvent) {
  const data = event.dataTransfer;
  if (!data || !carriesFiles(Array.from(data.types))) return;
  event.preventDefault();
  event.stopPropagation();
  // Shown as a drop that is not taken; the drop itself then never happens.
  if (event.type !== "drop") data.dropEffect = "none";
}

let installed = false;

/** Once for the life of the page. */
export function installFileDropGuard() {
  if (installed) return;
  installed = true;
  for (const type of ["dragenter", "dragover", "drop"] as const) window.addEventListener(type, refuse, true);
}
