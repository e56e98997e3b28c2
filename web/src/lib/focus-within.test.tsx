import { act } from "react";
import { createPortal } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";

import { useFocusWithin } from "./focus-within";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLElement;
let popup: HTMLElement;
afterEach(() => {
  host?.remove();
  popup?.remove();
});

/** A row of two buttons and a popup opened from it, beside a button outside the row. */
function setUp() {
  host = document.createElement("div");
  document.body.append(host);
  popup = document.createElement("div");
  document.body.append(popup);
  function Row() {
    const [within, handlers] = useFocusWithin();
    return (
      <>
        <div data-within={within} {...handlers}>
          <button>first</button>
          <button>second</button>
          {createPortal(<button>in popup</button>, popup)}
        </div>
        <button>outside</button>
      </>
    );
  }
  act(() => createRoot(host).render(<Row />));
  const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === name)!;
  const within = () => host.querySelector("[data-within]")!.getAttribute("data-within");
  return { focus: (name: string) => act(() => button(name).focus()), within };
}

it.each([
  { steps: ["first"], within: "true" },
  { steps: ["first", "second"], within: "true" },
  { steps: ["first", "outside"], within: "false" },
  { steps: ["outside", "second"], within: "true" },
  // A menu or popover the row opened is in it, as far as its controls go.
  { steps: ["second", "in popup"], within: "true" },
  { steps: ["in popup", "outside"], within: "false" },
])("focus on $steps leaves the row's focus-within at $within", ({ steps, within }) => {
  const row = setUp();
  for (const name of steps) row.focus(name);
  expect(row.within()).toBe(within);
});
