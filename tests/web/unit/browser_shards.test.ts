// @vitest-environment node
// The browser tests run as shards side by side: every file in exactly one
// shard whatever the count, the work split by the files' measured costs, and
// the same split in every shard's own process.
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { TestSpecification, Vitest } from "vitest/node";
import browserConfig from "../../../web/frontend/vitest.browser.config.mts";
import { costOf, fileCosts, planShards } from "../browser/shard_plan.mjs";

const browserTests = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../browser");

// Every browser test file, as a path below tests/web/browser.
function browserFiles(): string[] {
  return (readdirSync(browserTests, { recursive: true }) as string[])
    .map((name) => name.split(path.sep).join("/"))
    .filter((name) => name.endsWith(".test.ts"))
    .sort();
}

// Each shard as the configured sequencer picks it from the files vitest found.
async function configuredShards(files: string[], count: number): Promise<string[][]> {
  const Sequencer = browserConfig.test!.sequence!.sequencer!;
  const specs = files.map((name) => ({ moduleId: path.join(browserTests, name) }) as unknown as TestSpecification);
  const shards: string[][] = [];
  for (let index = 1; index <= count; index += 1) {
    const sequencer = new Sequencer({ config: { shard: { index, count } } } as unknown as Vitest);
    const picked = await sequencer.shard(specs);
    shards.push(picked.map((spec) => path.relative(browserTests, spec.moduleId).split(path.sep).join("/")));
  }
  return shards;
}

function total(shard: string[]): number {
  return shard.reduce((sum, name) => sum + costOf(name), 0);
}

describe("browser test shards", () => {
  const files = browserFiles();
  const unknown = ["new_page.test.ts", "pages/nested.test.ts"];

  it.each([1, 2, 3, 4])("%i shards run every file exactly once, a new file included", async (count) => {
    for (const names of [files, [...files, ...unknown]]) {
      const shards = await configuredShards(names, count);
      expect(shards).toHaveLength(count);
      expect(shards.flat().sort()).toEqual([...names].sort());
    }
  });

  it("every shard process makes the same split whatever order the files come in", () => {
    const names = [...files, ...unknown];
    const reversed = [...names].reverse();
    const shuffled = names.map((name, i) => [(i * 7919) % names.length, name] as const).sort((a, b) => a[0] - b[0]);
    const plan = planShards(names, 2);
    expect(planShards(reversed, 2)).toEqual(plan);
    expect(planShards(shuffled.map(([, name]) => name), 2)).toEqual(plan);
  });

  it("splits by cost, not by count: no shard waits longer than the costliest file beyond the other", () => {
    const shards = planShards(files, 2);
    const [a, b] = shards.map(total);
    const costliest = Math.max(...files.map((name) => costOf(name)));
    expect(Math.abs(a - b)).toBeLessThanOrEqual(costliest);
    // The costliest file alone outweighs many cheap ones: its shard gets fewer files.
    const withCostliest = shards.find((shard) => shard.some((name) => costOf(name) === costliest))!;
    expect(withCostliest.length).toBeLessThan(files.length / 2);
  });

  it("the cost table names only files that exist", () => {
    expect(Object.keys(fileCosts).filter((name) => !files.includes(name))).toEqual([]);
  });

  it("a file not in the table costs the table's average", () => {
    const costs = { "a.test.ts": 10, "b.test.ts": 30 };
    expect(costOf("a.test.ts", costs)).toBe(10);
    expect(costOf("new.test.ts", costs)).toBe(20);
    expect(planShards(["a.test.ts", "b.test.ts", "new.test.ts"], 2, costs)).toEqual([
      ["b.test.ts"],
      ["new.test.ts", "a.test.ts"],
    ]);
  });
});
