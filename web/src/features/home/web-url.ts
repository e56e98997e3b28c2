/**
 * Addresses from GitHub are outside input, and the core's opener also opens
 * local files: only a web page is handed to it.
 */
export function isWebUrl(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === "https:" || protocol === "http:";
  } catch {
    return false;
  }
}
