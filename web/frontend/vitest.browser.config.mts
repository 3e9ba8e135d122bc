// Browser tests: the export, built against a fake account service, served on
// loopback and driven in Debian's Chromium. Their sources live in tests/web/browser.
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
    include: ["tests/web/browser/**/*.test.ts"],
    globalSetup: [path.join(repo, "tests/web/browser/global_setup.mjs")],
    // One fake service and one export serve every file: run the files one after another.
    fileParallelism: false,
    // Ceilings: an accessibility pass over a full page takes over a minute on a busy 2-core machine.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // What a poll waits for may take seconds on a loaded 2-core machine.
    expect: { poll: { timeout: 20_000 } },
  },
});
