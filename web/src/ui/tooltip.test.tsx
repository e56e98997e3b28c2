import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, expect, it } from "vitest";

import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/ui/dropdown-menu";
import "@/ui/resize-observer-stub.test-util";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/ui/tooltip";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = "";
});

/**
 * A header as the sidebar's groups have it: the whole row anchors the label's tooltip and holds a
 * toggle, a button with a tooltip of its own, and a menu opened from a button inside it.
 */
function Header({ menuOpen }: { menuOpen: boolean }) {
  return (
    <TooltipProvider>
      <Tooltip>
        <TooltipTrigger asChild>
          <div>
            <button type="button">Toggle</button>
            <Tooltip>
              <TooltipTrigger asChild>
                <button type="button">Plus</button>
              </TooltipTrigger>
              <TooltipContent>New session</TooltipContent>
            </Tooltip>
            <DropdownMenu defaultOpen={menuOpen}>
              <DropdownMenuTrigger asChild>
                <button type="button">Actions</button>
              </DropdownMenuTrigger>
              <DropdownMenuContent>
                <DropdownMenuItem>Project settings</DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        </TooltipTrigger>
        <TooltipContent>The project's full name</TooltipContent>
      </Tooltip>
    </TooltipProvider>
  );
}

const shownTooltips = () => [...document.querySelectorAll('[data-slot="tooltip-content"]')].map((t) => t.firstChild?.textContent);

it.each([
  ["the header's own toggle", "button", "Toggle", ["The project's full name"]],
  ["a button inside it with a tooltip of its own", "button", "Plus", ["New session"]],
  // In a portal outside the header, yet inside it for React's events: the tooltip would open over
  // the menu and take its Escape.
  ["an item of a menu opened from inside it", '[role="menuitem"]', "Project settings", []],
])("focus on %s opens the tooltip of the nearest trigger only", (_, css, text, expected) => {
  const menuOpen = css === '[role="menuitem"]';
  const host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  act(() => root!.render(<Header menuOpen={menuOpen} />));
  const target = [...document.querySelectorAll<HTMLElement>(css)].find((e) => e.textContent === text)!;
  act(() => target.focus());
  expect(document.activeElement).toBe(target);
  expect(shownTooltips()).toEqual(expected);
});
