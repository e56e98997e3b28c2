import { expect, it } from "vitest";

import { carriesFiles } from "./file-drops";

it.each<[string, string[], boolean]>([
  ["a file from a file manager in Chromium", ["Files"], true],
  ["a file in WebKitGTK, offered as its address", ["text/uri-list"], true],
  ["a link dragged from a browser", ["text/uri-list", "text/plain", "text/html"], true],
  ["plain text", ["text/plain"], false],
  ["text with markup", ["text/html", "text/plain"], false],
  ["nothing named", [], false],
])("%s", (_what, types, refused) => {
  expect(carriesFiles(types)).toBe(refused);
});
