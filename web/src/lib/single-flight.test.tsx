import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";

import { useSingleFlight } from "./single-flight";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** An action whose every call waits until the test settles it, and the guarded form of it. */
function setUp() {
  const calls: { args: string[]; settle: (ok: boolean) => void }[] = [];
  const action = (...args: string[]) =>
    new Promise<string>((resolve, reject) => calls.push({ args, settle: (ok) => (ok ? resolve(args.join()) : reject(new Error("no"))) }));
  let guarded!: (...args: string[]) => Promise<string | false>;
  function Probe() {
    guarded = useSingleFlight(action, { key: (project) => project, idle: false as const });
    return null;
  }
  act(() => createRoot(document.createElement("div")).render(<Probe />));
  return { calls, press: (...args: string[]) => guarded(...args) };
}

it.each<[string, string[][], number]>([
  ["a second press while the first runs starts nothing", [["a"], ["a"]], 1],
  ["another key is another control", [["a"], ["b"]], 2],
  ["the arguments after the key do not make it another", [["a", "x"], ["a", "y"]], 1],
])("%s", async (_what, presses, started) => {
  const { calls, press } = setUp();
  const answers = presses.map((args) => press(...args));
  expect(calls.map((c) => c.args)).toEqual(presses.slice(0, started));
  calls.forEach((c) => c.settle(true));
  expect(await Promise.all(answers)).toEqual(presses.map((args, i) => (i < started ? args.join() : false)));
});

it("once the first has ended, whether it failed or not, a press starts again", async () => {
  const { calls, press } = setUp();
  const failed = press("a");
  calls[0].settle(false);
  await expect(failed).rejects.toThrow("no");
  const again = press("a");
  expect(calls).toHaveLength(2);
  calls[1].settle(true);
  expect(await again).toBe("a");
});
