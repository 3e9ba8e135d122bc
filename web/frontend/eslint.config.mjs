// The pages' lint: the page framework's own rules, with React's hook rules.
import nextVitals from "eslint-config-next/core-web-vitals";
import nextTypescript from "eslint-config-next/typescript";

const config = [
  ...nextVitals,
  ...nextTypescript,
  {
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
    },
  },
  {
    ignores: [".next/**", "out/**", "node_modules/**", "next-env.d.ts"],
  },
];

export default config;
