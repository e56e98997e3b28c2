import { describe, expect, it } from "vitest";

import { isWebUrl } from "./web-url";

describe("isWebUrl", () => {
  it.each([
    ["https://github.com/o/r/pull/1", true],
    ["http://ghe.example.com/o/r/pull/1", true],
    ["HTTPS://github.com/o/r/pull/1", true],
    ["/etc/passwd", false],
    ["file:///etc/passwd", false],
    ["mailto:someone@example.com", false],
    ["javascript:alert(1)", false],
    ["-a Terminal", false],
    ["", false],
  ])("%j: %s", (url, ok) => {
    expect(isWebUrl(url)).toBe(ok);
  });
});
