// The page's layers, checked on every import: core -> stores -> ui -> features -> app, each layer
// using only the ones before it, and lib/ a leaf beneath them all. A feature uses no other feature:
// what two of them share lives in ui/, stores/ or lib/, and the screens that put several features
// together live in app/.
import tsParser from "@typescript-eslint/parser";
import boundaries from "eslint-plugin-boundaries";

const layers = (...types) => types.map((type) => ({ to: { element: { type } } }));
const styles = { to: { file: { categories: "styles" } } };

export default [
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tsParser, parserOptions: { ecmaFeatures: { jsx: true } } },
    plugins: { boundaries },
    settings: {
      "import/resolver": { typescript: { project: "./tsconfig.json" } },
      "boundaries/elements": [
        { type: "lib", pattern: "src/lib", partialMatch: false },
        { type: "core", pattern: "src/core", partialMatch: false },
        { type: "stores", pattern: "src/stores", partialMatch: false },
        { type: "ui", pattern: "src/ui", partialMatch: false },
        { type: "feature", pattern: "src/features/*", capture: ["feature"], partialMatch: false },
        { type: "app", pattern: "src/app", partialMatch: false },
      ],
      // The entry point, and the style sheet of the themes that it loads, stand beside the layers.
      "boundaries/files": [
        { category: "entry", pattern: "src/main.tsx" },
        { category: "styles", pattern: "src/styles.css" },
      ],
    },
    rules: {
      // Every source file belongs to a layer, and every import of the page's own files names one.
      "boundaries/no-unknown-files": "error",
      "boundaries/no-unknown-dependencies": "error",
      "boundaries/dependencies": [
        "error",
        {
          default: "disallow",
          message:
            "{{ from.element.path }} may not import {{ to.file.path }}: imports run core -> stores -> ui -> features -> app, lib/ is beneath them all, and no feature imports another",
          policies: [
            { from: { element: { type: "lib" } }, allow: layers("lib") },
            { from: { element: { type: "core" } }, allow: layers("core", "lib") },
            { from: { element: { type: "stores" } }, allow: layers("stores", "core", "lib") },
            { from: { element: { type: "ui" } }, allow: [...layers("ui", "stores", "core", "lib"), styles] },
            {
              from: { element: { type: "feature" } },
              allow: [
                { to: { element: { type: "feature", captured: { feature: "{{ from.element.captured.feature }}" } } } },
                ...layers("ui", "stores", "core", "lib"),
              ],
            },
            { from: { element: { type: "app" } }, allow: layers("app", "feature", "ui", "stores", "core", "lib") },
            { from: { file: { categories: "entry" } }, allow: [...layers("app", "ui", "stores", "core", "lib"), styles] },
          ],
        },
      ],
    },
  },
];
