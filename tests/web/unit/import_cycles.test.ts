// @vitest-environment node
// The pages' lint refuses modules that import each other. Each case lints a
// source file of the pages as it would read with one import added back (the
// file on disk stays as it is) with the lint's own configuration; only the
// rule's shortcut over the files on disk is left out, since it cannot see
// the added import.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import type { ESLint as ESLintType } from "eslint";

const frontend = path.resolve(__dirname, "../../../web/frontend");
const { ESLint } = createRequire(path.join(frontend, "package.json"))("eslint") as { ESLint: typeof ESLintType };

let lint: ESLintType;
beforeAll(async () => {
  const config = await new ESLint({ cwd: frontend }).calculateConfigForFile(path.join(frontend, "lib/native.ts"));
  const [severity, options] = config.rules["import/no-cycle"];
  expect(severity).toBe(2);
  lint = new ESLint({ cwd: frontend, overrideConfig: { rules: { "import/no-cycle": ["error", { ...options, disableScc: true }] } } });
});

/** The cycle reports for `file` with `added` put on top of its text. */
async function cycles(file: string, added: string): Promise<string[]> {
  const filePath = path.join(frontend, file);
  const text = `${added}\n${readFileSync(filePath, "utf8")}`;
  const [result] = await lint.lintText(text, { filePath });
  return result.messages.filter((m) => m.ruleId === "import/no-cycle").map((m) => `${m.line}: ${m.message}`);
}

describe("import cycles", () => {
  it.each([
    // The sign-in part and the accessor that loads the rest: each would load the other first.
    ["lib/account/auth.ts", 'import { getAccountClient } from "./client";\nvoid getAccountClient;'],
    // A longer loop through the alias: the native door and a module that uses it.
    ["lib/native.ts", 'import { estimateSeconds } from "@/lib/sellers/downloads";\nvoid estimateSeconds;'],
    ["lib/search/runCore.ts", 'export { searchStore } from "@/lib/search/searchStore";'],
  ])("%s importing one of its importers fails the lint", async (file, added) => {
    expect(await cycles(file, added)).toEqual([expect.stringMatching(/^1: Dependency cycle (detected|via)/)]);
  }, 120_000);

  it.each([
    ["lib/account/auth.ts", ""],
    // Types leave nothing behind in the built code: no load order to get wrong.
    ["lib/account/auth.ts", 'import type { AccountClient } from "./client";\nexport type Client = AccountClient;'],
  ])("%s with %j passes", async (file, added) => {
    expect(await cycles(file, added)).toEqual([]);
  }, 120_000);
});
