// The pages' lint: the page framework's own rules, with React's hook rules.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import nextVitals from "eslint-config-next/core-web-vitals";
import nextTypescript from "eslint-config-next/typescript";

const here = path.dirname(fileURLToPath(import.meta.url));
// The framework's configuration names its resolvers by their resolved paths.
const typescriptResolver = createRequire(import.meta.resolve("eslint-config-next")).resolve("eslint-import-resolver-typescript");

const config = [
  ...nextVitals,
  ...nextTypescript,
  {
    settings: {
      // The "@/" paths of this tsconfig, from whatever folder the lint runs in
      // (by default the resolver reads the tsconfig of the current folder).
      "import/resolver": { [typescriptResolver]: { alwaysTryTypes: true, project: path.join(here, "tsconfig.json") } },
    },
    rules: {
      // The static export draws every page once without the browser's storage or
      // session; the pages read those after mounting and set their state from them,
      // so the first drawing matches the exported one. This rule reports exactly
      // that pattern; every other hook rule stays on.
      "react-hooks/set-state-in-effect": "off",
      // The static export serves images as they are (images.unoptimized in
      // next.config.mjs): the framework's image component would only add an
      // <img> with the same file, so plain <img> elements are the right tag.
      "@next/next/no-img-element": "off",
      // Modules that import each other, directly or through others, load in an
      // order that depends on which is imported first. Type-only imports leave
      // nothing in the built code and do not count.
      "import/no-cycle": ["error", { ignoreExternal: true }],
    },
  },
  {
    ignores: [".next/**", "out/**", "node_modules/**", "next-env.d.ts"],
  },
];

export default config;
