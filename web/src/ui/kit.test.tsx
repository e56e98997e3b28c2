import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { Button } from "@/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "@/ui/dialog";
import { FilterInput } from "@/ui/filter-input";
import { Input } from "@/ui/input";
import { InputGroup } from "@/ui/input-group";
import { Textarea } from "@/ui/textarea";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;

// Dialogs render into a portal on document.body, so queries look at the whole document.
function render(element: ReactElement) {
  const host = document.body.appendChild(document.createElement("div"));
  root = createRoot(host);
  act(() => root!.render(element));
}

function slot(name: string) {
  const element = document.querySelector(`[data-slot="${name}"]`);
  if (!element) throw new Error(`nothing with data-slot "${name}" was rendered`);
  return element;
}

function classesOf(name: string) {
  return slot(name).className.split(/\s+/);
}

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = "";
});

describe("a caller's class wins over the kit's conflicting one", () => {
  it.each([
    ["button height", <Button className="h-12" />, "button", "h-12", "h-8"],
    ["button background", <Button className="bg-accent" />, "button", "bg-accent", "bg-primary"],
    ["small button radius", <Button size="sm" className="rounded-full" />, "button", "rounded-full", "rounded-lg"],
    ["input height", <Input className="h-10" />, "input", "h-10", "h-8"],
    ["text area minimum height", <Textarea className="min-h-32" />, "textarea", "min-h-32", "min-h-16"],
    ["input group height", <InputGroup className="h-10" />, "input-group", "h-10", "h-8"],
    ["small filter input height", <FilterInput size="sm" className="h-9" aria-label="Filter" />, "input-group", "h-9", "h-7"],
    [
      "dialog surface",
      <Dialog open>
        <DialogContent className="bg-background" aria-describedby={undefined}>
          <DialogTitle>Rename</DialogTitle>
        </DialogContent>
      </Dialog>,
      "dialog-content",
      "bg-background",
      "bg-popover",
    ],
  ])("%s", (_, element, name, kept, dropped) => {
    render(element);
    expect(classesOf(name)).toContain(kept);
    expect(classesOf(name)).not.toContain(dropped);
  });

  it("leaves the small button's rounding capped when the caller sets none", () => {
    render(<Button size="sm" />);
    expect(classesOf("button")).not.toContain("rounded-lg");
  });
});

describe("button", () => {
  it.each([
    [{}, "default", "default"],
    [{ variant: "ghost", size: "icon-sm" }, "ghost", "icon-sm"],
    [{ variant: "destructive", size: "xs" }, "destructive", "xs"],
  ] as const)("%o reports variant %s and size %s", (props, variant, size) => {
    render(<Button {...props}>Save</Button>);
    expect(slot("button").getAttribute("data-variant")).toBe(variant);
    expect(slot("button").getAttribute("data-size")).toBe(size);
  });

  it("styles a link in place of a button with asChild", () => {
    render(
      <Button asChild variant="outline">
        <a href="https://example.com/pull/1">Open</a>
      </Button>,
    );
    const link = slot("button");
    expect(link.tagName).toBe("A");
    expect(link.getAttribute("href")).toBe("https://example.com/pull/1");
    expect(link.getAttribute("data-variant")).toBe("outline");
    expect(link.className.split(/\s+/)).toEqual(expect.arrayContaining(["border-border", "hover:bg-muted", "h-8"]));
    expect(document.querySelector("button")).toBeNull();
  });
});

describe("dialog close buttons", () => {
  function closeButtons() {
    return [...document.querySelectorAll("button")].filter((b) => b.textContent === "Close");
  }

  it.each([
    ["the corner button by default", undefined, false, ["dialog-content"]],
    ["no button when the corner one is turned off", false, false, []],
    ["only the footer's when the corner one is turned off", false, true, ["dialog-footer"]],
    ["both when both are asked for", true, true, ["dialog-footer", "dialog-content"]],
  ])("shows %s", (_, showCloseButton, footerClose, parents) => {
    render(
      <Dialog open>
        <DialogContent showCloseButton={showCloseButton} aria-describedby={undefined}>
          <DialogTitle>Delete workspace</DialogTitle>
          <DialogFooter showCloseButton={footerClose} />
        </DialogContent>
      </Dialog>,
    );
    expect(closeButtons().map((b) => b.parentElement?.getAttribute("data-slot"))).toEqual(parents);
  });
});
