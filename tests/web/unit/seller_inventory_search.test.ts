import { describe, expect, it } from "vitest";
import { translate, type Language } from "@/lib/i18n/translate";
import { InventorySearch } from "@/lib/sellers/inventorySearch";
import { pageLimitText } from "@/lib/sellers/pageValues";
import { defaultFilters } from "@/lib/search/filters";
import type { RunPayload } from "@/lib/search/runCore";
import type { runSellerInventorySearch } from "@/lib/search/runSearch";

function textsIn(language: Language) {
  const t = (key: Parameters<typeof translate>[1], params?: Record<string, unknown>) => translate(language, key, params);
  return {
    started: "Search inventory",
    progress: (page: unknown, total: number, found: unknown) => `Page ${page}/${total} · ${found} found`,
    emptyInventory: "The inventory has no releases that match the filters.",
    notFound: "That seller was not found.",
    pageLimit: (totalItems: number, message: unknown) => pageLimitText(t, language === "es" ? "es-ES" : "en-GB", totalItems, message),
  };
}
const texts = textsIn("en");

/** A run that reports the last page and then ends with the given done. */
function endingWith(done: RunPayload, status: RunPayload = { page: 100, total_pages: 250, found: 10000, processed: 10000 }): typeof runSellerInventorySearch {
  return async (options) => {
    options.onStatus?.(status);
    options.onDone?.(done);
  };
}

describe("seller inventory search end", () => {
  it.each([
    [
      "the listing limit, with its message",
      { reason: "inventory_page_limit", found: 10000, message: "Discogs limit reached: only the first 10,000 of 25000 seller listings are accessible." },
      { status: "Discogs limit reached: only the first 10,000 of 25000 seller listings are accessible.", error: "" },
    ],
    ["the listing limit without a message", { reason: "inventory_page_limit", found: 10000 }, { status: "Discogs limit reached.", error: "" }],
    ["the last page", { reason: "end_pages", found: 10000 }, { status: "Page 100/250 · 10000 found", error: "" }],
    ["an empty inventory", { reason: "empty_inventory", found: 0 }, { error: "The inventory has no releases that match the filters." }],
  ])("%s", async (_name, done, shown) => {
    const search = new InventorySearch(endingWith(done), (flush) => {
      flush();
      return () => {};
    });
    await search.start({ userId: "u1", accessToken: "acc", seller: "bob", filters: defaultFilters(), texts });
    expect(search.getSnapshot()).toMatchObject({ running: false, ...shown });
  });

  // The native message writes the inventory's size in plain digits beside "10,000".
  const limitMessage = "Discogs limit reached: only the first 10,000 of 24960 seller listings are accessible.";
  it.each([
    ["en", "Discogs limit reached: only the first 10,000 of 24,960 seller listings are accessible."],
    ["es", "Limite de Discogs alcanzado: solo son accesibles los primeros 10.000 de 24.960 anuncios del vendedor."],
  ] as const)("the listing limit writes both counts alike in %s", async (language, text) => {
    const search = new InventorySearch(
      endingWith({ reason: "inventory_page_limit", found: 10000, message: limitMessage }, { page: 100, total_pages: 250, total_items: 24960, found: 10000, processed: 10000 }),
      (flush) => {
        flush();
        return () => {};
      },
    );
    await search.start({ userId: "u1", accessToken: "acc", seller: "bob", filters: defaultFilters(), texts: textsIn(language) });
    expect(search.getSnapshot().status).toBe(text);
  });
});
