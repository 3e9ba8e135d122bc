// @vitest-environment node
// The native texts the pages react to by their wording: the pages' table
// (lib/nativeTexts.ts) against the constants of the native sources, and the
// pages' reactions against the texts as the native side composes them.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { nativeTexts } from "@/lib/nativeTexts";
import { isSellerNotFound } from "@/lib/sellers/jobs";

const repo = path.resolve(__dirname, "../../..");

/** The value of `constexpr std::string_view NAME = "...";` in a native source; null when there is none. */
function nativeConstant(file: string, name: string): string | null {
  const source = readFileSync(path.join(repo, file), "utf8");
  const found = new RegExp(`constexpr std::string_view ${name} = "((?:[^"\\\\]|\\\\.)*)";`).exec(source);
  if (!found) return null;
  return found[1].replace(/\\(.)/g, (_all, escaped: string) => {
    if (escaped === '"' || escaped === "\\") return escaped;
    throw new Error(`${file}: ${name} holds an escape this test does not read: \\${escaped}`);
  });
}

describe("native texts the pages react to", () => {
  it.each([
    ["sessionRenewal", "src/catalog/remote_hybrid_search.cpp", "kSessionRenewalNotice"],
    ["sellerNotFound", "src/sellers/seller_inventory_search.cpp", "kSellerNotFound"],
  ] as const)("%s is %s's %s", (key, file, constant) => {
    expect(nativeConstant(file, constant), `${constant} in ${file}`).toBe(nativeTexts[key]);
  });

  it.each([
    // As the seller run composes it: the start, the name in quotes, a full stop.
    [`${nativeConstant("src/sellers/seller_inventory_search.cpp", "kSellerNotFound")}"shop".`, true],
    ['No se encontro ningun vendedor con el nombre "shop".', true],
    ["No se pudo descargar la primera pagina del vendedor: Discogs respondio con 503.", false],
  ])("%j is a seller not found: %s", (text, found) => {
    expect(isSellerNotFound(text)).toBe(found);
  });
});
