import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// Vitest's failure report uses Map.groupBy, which Node gained in 21; on an
// older Node a failing test would otherwise end in a crash of the reporter
// instead of the failure's text.
if (typeof (Map as { groupBy?: unknown }).groupBy !== "function") {
  Object.defineProperty(Map, "groupBy", {
    value<K, V>(items: Iterable<V>, key: (item: V, index: number) => K) {
      const groups = new Map<K, V[]>();
      let index = 0;
      for (const item of items) {
        const k = key(item, index++);
        const group = groups.get(k);
        if (group) group.push(item);
        else groups.set(k, [item]);
      }
      return groups;
    },
  });
}

/**
 * Rules for the ::before and ::after of every element become rules for those of the elements whose
 * classes draw one (Tailwind's before: and after: variants); the page's own style sheets name their
 * pseudo-elements by class. A rule that may match any element's pseudo-element has WebKit work out
 * both pseudo-elements' style for every element it styles, which doubled its cost of styling a
 * row of a long diff. Tailwind's reset and its property defaults carry such rules.
 */
const keyedPseudoElements = {
  postcssPlugin: "keyed-pseudo-elements",
  Rule(rule: { selector: string }) {
    const parts = rule.selector.split(",").map((s) => s.trim());
    const keyed = parts.map((s) => {
      const bare = /^\*?::?(before|after)$/.exec(s);
      return bare ? `[class*="${bare[1]}:"]::${bare[1]}` : s;
    });
    if (keyed.some((s, i) => s !== parts[i])) rule.selector = keyed.join(", ");
  },
};

export default defineConfig({
  plugins: [react(), tailwindcss()],
  css: { postcss: { plugins: [keyedPseudoElements] } },
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022" },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The page's style sheet is built as the page has it, for the test that reads its rules. Tailwind
    // makes it from the classes in the sources, which a cache of transformed modules keyed on the
    // sheet's own text would not see change: no such cache.
    css: { include: [/styles\.css/] },
    fsModuleCache: false,
  },
});
