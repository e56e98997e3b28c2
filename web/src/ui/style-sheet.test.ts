// The page's style sheet as the build makes it from the sources, read for two kinds of rule that
// WebKit pays for on every element of the page:
// - one whose element part is only a structural test (a last child, a first child, a position)
//   with what it asks of the element's ancestors out of WebKit's sight, inside :where() or :is().
//   WebKit then tests every element of the page against it, marks every parent, and restyles the
//   whole page whenever an element is added at the end of the body or taken from it: each
//   tooltip, menu, dialog and notice. Tailwind's divide and space utilities are such rules.
// - one for the ::before or ::after of any element: WebKit then works out both pseudo-elements'
//   style for every element it styles. Tailwind's reset is such a rule, until the build keys it.
import { describe, expect, it } from "vitest";

import sheet from "@/styles.css?inline";

const STRUCTURAL = /:(first-child|last-child|only-child|nth-child|nth-last-child|first-of-type|last-of-type|only-of-type|nth-of-type|nth-last-of-type)\b/;

/** Splits at `separator` characters that stand outside parentheses and brackets. */
function splitTop(text: string, separator: RegExp): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (depth === 0 && separator.test(c)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter((p) => p !== "");
}

/** The selectors of every style rule in a sheet. */
function selectorsOf(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: string[] = [];
  for (const match of text.matchAll(/(?:^|[{};])([^{};]+)\{/g)) {
    const prelude = match[1]!.trim();
    if (!prelude.startsWith("@")) out.push(...splitTop(prelude, /,/));
  }
  return out;
}

/** Whether WebKit tests every element against the selector's structural part, as above. */
export function testsEveryElement(selector: string): boolean {
  const wrapped = /^:(where|is)\((.*)\)$/.exec(selector);
  const complex = wrapped ? wrapped[2]! : selector;
  const compounds = splitTop(complex.replace(/\s*([>+~])\s*/g, " $1 "), /[\s]/).filter((c) => !/^[>+~]$/.test(c));
  const subject = compounds.at(-1) ?? "";
  // Only pseudo-classes: nothing WebKit can sort the rule by (a class, an id, an attribute, a tag).
  const bare = subject.replace(/\([^)]*\)/g, "").replace(/:[\w-]+/g, "") === "";
  if (!bare || !STRUCTURAL.test(subject)) return false;
  const ancestors = compounds.slice(0, -1).join(" ");
  return wrapped !== null || !/[.#[a-z]/i.test(ancestors.replace(/:[\w-]+(\([^)]*\))?/g, ""));
}

/** Whether the selector is for the ::before or ::after of any element. */
export function anyPseudoElement(selector: string): boolean {
  return /(^|[\s>+~(])\*?::?(before|after)\b/.test(selector);
}

describe("a rule for the pseudo-elements of every element", () => {
  it.each([
    { selector: "::before", any: true },
    { selector: "*::after", any: true },
    { selector: ":before", any: true },
    { selector: ".x > ::before", any: true },
    { selector: '[class*="before:"]::before', any: false },
    { selector: ".diff-row::before", any: false },
    { selector: ".before\\:block::before", any: false },
  ])("$selector: $any", ({ selector, any }) => {
    expect(anyPseudoElement(selector)).toBe(any);
  });

  it("is none of the page's", () => {
    expect(selectorsOf(sheet).filter(anyPseudoElement)).toEqual([]);
  });
});

describe("a rule that has WebKit restyle the whole page when the body's children change", () => {
  it.each([
    { selector: ":where(.divide-y>:not(:last-child))", every: true },
    { selector: ":where(.space-y-2 > :not(:last-child))", every: true },
    { selector: ":last-child", every: true },
    { selector: "* > :first-child", every: true },
    { selector: ".divided>:not(:last-child)", every: false },
    { selector: ".markdown-content>:last-child", every: false },
    { selector: ".last\\:border-b-0:last-child", every: false },
    { selector: ".answer-text[data-streaming]>.markdown-content>:is(p,pre):not(:nth-last-child(-n+8))", every: false },
    { selector: ":is(:where(.group\\/row):hover .group-hover\\/row\\:opacity-100)", every: false },
  ])("$selector: $every", ({ selector, every }) => {
    expect(testsEveryElement(selector)).toBe(every);
  });

  it("is none of the page's", () => {
    const selectors = selectorsOf(sheet);
    expect(selectors.length).toBeGreaterThan(500);
    expect(selectors.filter(testsEveryElement)).toEqual([]);
  });
});
