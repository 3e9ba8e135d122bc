// Unit tests of the pages (jsdom). Their sources live in tests/web/unit.
import { fileURLToPath } from "node:url";
import path from "node:path";
import { defineConfig } from "vitest/config";

const frontend = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(frontend, "../..");
// GS_JOBS caps the test workers as it caps ctest (default: the cores this process may use).
const jobs = Number.parseInt(process.env.GS_JOBS ?? "", 10);

// The tests sit outside this package: resolve their imports of its dependencies here.
const packages = [
  "react-dom",
  "react",
  "@testing-library/react",
  "@testing-library/dom",
  "@supabase/supabase-js",
  "next",
  "playwright-core",
  "@axe-core/playwright",
];
export const dependencyAliases = [
  { find: "@", replacement: frontend },
  ...packages.map((name) => ({
    find: new RegExp(`^${name.replace("/", "\\/")}(\\/.*)?$`),
    replacement: `${path.join(frontend, "node_modules", name)}$1`,
  })),
];

export default defineConfig({
  root: repo,
  resolve: { alias: dependencyAliases },
  // The test sources sit above this package.
  server: { fs: { allow: [repo] } },
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    environment: "jsdom",
    ...(jobs > 0 ? { maxWorkers: jobs } : {}),
    // Waits end on what they wait for; the ceilings only have to hold on a loaded 2-core machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ["tests/web/unit/**/*.test.{ts,tsx}"],
    setupFiles: [path.join(repo, "tests/web/unit/setup.ts")],
    env: {
      NEXT_PUBLIC_SUPABASE_URL: "http://127.0.0.1:9",
      NEXT_PUBLIC_SUPABASE_ANON_KEY: "test-anon-key",
      // Nothing listens there; the tests answer its requests themselves.
      NEXT_PUBLIC_CATALOG_SERVER_URL: "http://127.0.0.1:9",
    },
  },
});
