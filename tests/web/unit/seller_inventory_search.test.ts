import { describe, expect, it } from "vitest";
import { InventorySearch } from "@/lib/sellers/inventorySearch";
import { defaultFilters } from "@/lib/search/filters";
import type { RunPayload } from "@/lib/search/runCore";
import type { runSellerInventorySearch } from "@/lib/search/runSearch";

const texts = {
  started: "Search inventory",
  progress: (page: unknown, total: number, found: unknown) => `Page ${page}/${total} · ${found} found`,
  emptyInventory: "The inventory has no releases that match the filters.",
  notFound: "That seller was not found.",
};

/** A run that reports the last page and then ends with the given done. */
function endingWith(done: RunPayload): typeof runSellerInventorySearch {
  return async (options) => {
    options.onStatus?.({ page: 100, total_pages: 250, found: 10000, processed: 10000 });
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
});
