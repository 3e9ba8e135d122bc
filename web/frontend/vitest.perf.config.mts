// Benchmarks of the pages in Chromium (run by hand: npm run bench:pages). They
// print figures and are no part of the tests. Sources in tests/web/perf.
import { fileURLToPath } from "node:url";
import path from "node:path";
import { defineConfig } from "vitest/config";
import { dependencyAliases } from "./vitest.config.mts";

const frontend = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(frontend, "../..");

export default defineConfig({
  root: repo,
  resolve: { alias: dependencyAliases },
  server: { fs: { allow: [repo] } },
  test: {
    environment: "node",
    include: ["tests/web/perf/**/*.perf.ts"],
    globalSetup: [path.join(repo, "tests/web/browser/global_setup.mjs")],
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 300_000,
  },
});
