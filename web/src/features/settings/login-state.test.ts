import { describe, expect, it } from "vitest";

import {
  isUnfinished,
  NO_LOGIN,
  redactToken,
  STARTING,
  verificationHost,
  withLoginEvent,
  type DeviceLogin,
} from "./login-state";

const started: DeviceLogin = { ...STARTING, loginId: "login-2" };
const awaiting: DeviceLogin = { ...started, phase: "awaitingCode", code: "ABCD-1234", url: "https://github.com/login/device" };

describe("withLoginEvent", () => {
  it.each([
    ["an event before the start has answered is dropped", STARTING,
      { loginId: "login-2", phase: "awaitingCode", code: "ABCD-1234", url: "https://github.com/login/device" }, STARTING],
    ["an event of an earlier attempt is dropped", started,
      { loginId: "login-1", phase: "failed", error: "old" }, started],
    ["the code and address arrive", started,
      { loginId: "login-2", phase: "awaitingCode", code: "ABCD-1234", url: "https://github.com/login/device" }, awaiting],
    ["polling keeps the code and address", awaiting,
      { loginId: "login-2", phase: "polling", code: null, url: null }, { ...awaiting, phase: "polling" }],
    ["an empty code does not replace the shown one", awaiting,
      { loginId: "login-2", phase: "polling", code: "", url: "" }, { ...awaiting, phase: "polling" }],
    ["a failure with its text", awaiting,
      { loginId: "login-2", phase: "failed", error: "gh did not complete: broken pipe" },
      { ...awaiting, phase: "failed", error: "gh did not complete: broken pipe" }],
    ["a failure without a text", awaiting,
      { loginId: "login-2", phase: "failed", error: null }, { ...awaiting, phase: "failed", error: "Sign-in failed" }],
    ["a success with its account", awaiting,
      { loginId: "login-2", phase: "success", account: { login: "alice" } },
      { ...awaiting, phase: "success", login: "alice" }],
    ["a success without an account", awaiting,
      { loginId: "login-2", phase: "success", account: null }, { ...awaiting, phase: "success", login: null }],
    ["an unknown phase is dropped", awaiting, { loginId: "login-2", phase: "later" }, awaiting],
  ])("%s", (_, state, payload, expected) => {
    expect(withLoginEvent(state, payload)).toStrictEqual(expected);
  });
});

it.each([
  [NO_LOGIN, false],
  [STARTING, true],
  [awaiting, true],
  [{ ...awaiting, phase: "polling" }, true],
  [{ ...awaiting, phase: "success" }, false],
  [{ ...awaiting, phase: "failed" }, false],
] as const)("%# unfinished: %s", (state, expected) => {
  expect(isUnfinished(state)).toBe(expected);
});

it.each([
  [null, "GitHub"],
  ["https://github.com/login/device", "github.com"],
  ["https://ghe.example.com:8443/login/device", "ghe.example.com:8443"],
  ["not a url", "GitHub"],
])("verification host of %j is %s", (url, expected) => {
  expect(verificationHost(url)).toBe(expected);
});

it.each([
  ["bad credentials for ghp_secret", "ghp_secret", "bad credentials for …"],
  ["ghp_secret: ghp_secret", "ghp_secret", "…: …"],
  ["nothing to hide", "ghp_secret", "nothing to hide"],
  ["empty token", "", "empty token"],
])("redacts %j", (message, token, expected) => {
  expect(redactToken(message, token)).toBe(expected);
});
