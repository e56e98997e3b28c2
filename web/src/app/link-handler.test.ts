import { describe, expect, it } from "vitest";

import { decideLink } from "./link-handler";

const PAGE = "http://127.0.0.1:47613/";

describe("decideLink", () => {
  it.each<[string, string | null, ReturnType<typeof decideLink>]>([
    ["https goes out", "https://example.com/a?b=1", { kind: "open", url: "https://example.com/a?b=1" }],
    ["http goes out", "http://example.com", { kind: "open", url: "http://example.com/" }],
    ["mail goes out", "mailto:dev@example.com", { kind: "open", url: "mailto:dev@example.com" }],
    ["phone goes out", "tel:+4912345", { kind: "open", url: "tel:+4912345" }],
    ["a fragment stays on the page", "#section", { kind: "ignore" }],
    ["no href", null, { kind: "ignore" }],
    ["an unparsable href is left alone", "http://[oops", { kind: "ignore" }],
    ["a relative link would reload the app", "settings", { kind: "block" }],
    ["a rooted path would reload the app", "/other", { kind: "block" }],
    ["the app's own origin is not opened outside", "http://127.0.0.1:47613/x", { kind: "block" }],
    ["script is never run", "javascript:alert(1)", { kind: "block" }],
    ["files are not opened by links", "file:///etc/passwd", { kind: "block" }],
    ["data URLs are not opened", "data:text/html,hi", { kind: "block" }],
  ])("%s", (_, href, expected) => {
    expect(decideLink(href, PAGE)).toEqual(expected);
  });
});
