// The start page loads only the sign-in part of the account client: tables and
// the file bucket come with the first page that uses them. Follows the static
// imports of the start and sign-in pages through the sources.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const frontend = path.resolve(__dirname, "../../../web/frontend");

function resolve(from: string, spec: string): string | null {
  let base: string;
  if (spec.startsWith("@/")) base = path.join(frontend, spec.slice(2));
  else if (spec.startsWith(".")) base = path.resolve(path.dirname(from), spec);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts")]) {
    if (existsSync(candidate) && /\.tsx?$/.test(candidate)) return candidate;
  }
  return null;
}

/** Every source file and package the entry reaches through static imports (`import(...)` is not followed). */
function staticGraph(entries: string[]): { files: Set<string>; packages: Set<string> } {
  const files = new Set<string>();
  const packages = new Set<string>();
  const queue = entries.map((entry) => path.join(frontend, entry));
  while (queue.length > 0) {
    const file = queue.pop() as string;
    if (files.has(file)) continue;
    files.add(file);
    const source = readFileSync(file, "utf8");
    for (const match of source.matchAll(/^\s*(?:import|export)\s+(type\s+)?(?:[^'"]*?\sfrom\s+)?["']([^"']+)["']/gm)) {
      if (match[1]) continue;
      const next = resolve(file, match[2]);
      if (next) queue.push(next);
      else if (!match[2].startsWith(".") && !match[2].startsWith("@/")) packages.add(match[2]);
    }
  }
  return { files, packages };
}

describe("the start page's code", () => {
  it.each([["app/page.tsx"], ["app/login/page.tsx"]])("%s with the root layout holds the sign-in client only", (entry) => {
    const { files, packages } = staticGraph(["app/layout.tsx", entry]);
    expect(files.has(path.join(frontend, "lib/account/auth.ts"))).toBe(true);
    expect([...files].map((f) => path.relative(frontend, f)).filter((f) => f === "lib/account/fullClient.ts")).toEqual([]);
    expect([...packages].filter((p) => p.startsWith("@supabase/") && p !== "@supabase/auth-js")).toEqual([]);
  });
});
