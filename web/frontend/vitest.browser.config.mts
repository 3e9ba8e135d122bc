// Browser tests: the export, built against a fake account service, served on
// loopback and driven in Debian's Chromium. Their sources live in tests/web/browser.
import { fileURLToPath } from "node:url";
import path from "node:path";
import { defineConfig } from "vitest/config";
import { BaseSequencer, type TestSpecification } from "vitest/node";
import { dependencyAliases } from "./vitest.config.mts";
import { planShards } from "../../tests/web/browser/shard_plan.mjs";

const frontend = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(frontend, "../..");
const browserTests = path.join(repo, "tests/web/browser");

// --shard=i/n runs the i-th of n shards balanced by the files' measured costs
// (vitest's own split counts files).
class CostSequencer extends BaseSequencer {
  override async shard(files: TestSpecification[]): Promise<TestSpecification[]> {
    const { index, count } = this.ctx.config.shard!;
    const name = (spec: TestSpecification) => path.relative(browserTests, spec.moduleId).split(path.sep).join("/");
    const mine = new Set(planShards(files.map(name), count)[index - 1]);
    return files.filter((spec) => mine.has(name(spec)));
  }
}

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
    sequence: { sequencer: CostSequencer },
    // Ceilings: an accessibility pass over a full page takes over a minute on a busy 2-core machine.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // What a poll waits for may take seconds on a loaded 2-core machine.
    expect: { poll: { timeout: 20_000 } },
  },
});
