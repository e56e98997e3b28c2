// URLs in agent output are outside input. The page follows only these kinds of
// link, and draws only images it already holds, so it never fetches an address
// the agent chose.

const linkProtocols = new Set(["http:", "https:", "mailto:", "tel:"]);

/** An absolute http, https, mailto or tel URL; relative and every other scheme fail. */
export function isLinkUrl(url: string): boolean {
  try {
    // Parsed the way the browser will parse it, so tricks with spaces and tabs
    // inside the scheme are seen through.
    return linkProtocols.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** A `data:image/*` URL: the only image source drawn as an image (markdown, attachments, file blocks). */
export function isImageDataUrl(url: string | null | undefined): url is string {
  return typeof url === "string" && /^data:image\/[a-z0-9.+-]+[;,]/i.test(url);
}
