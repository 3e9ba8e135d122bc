// The search page's store takes a release once per run: by its release id
// when the card has one, else by its address when that is not empty.
import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultFilters, type SearchCard } from "@/lib/search/filters";
import type { SavedSearchDetail } from "@/lib/savedSearches";
import { cardIdentity, SearchStore } from "@/lib/search/searchStore";
import { startAccountService } from "../../../fakes/account_service.mjs";
import { signedInClient } from "../signed_in_client";

const card = (title: string, uri: string, release_id?: number | null) =>
  ({ title, artist: "", uri, ...(release_id === undefined ? {} : { release_id }) }) as SearchCard;

describe("card identity", () => {
  it.each([
    [card("a", "/release/1-A"), "uri:/release/1-A"],
    [card("a", "/release/1-A", 1), "release:1"],
    [card("a", "", 7), "release:7"],
    [card("a", "/release/1-A", null), "uri:/release/1-A"],
    [card("a", ""), null],
    [card("a", "", null), null],
    [{ title: "no uri at all" } as SearchCard, null],
  ])("%j is %j", (c, identity) => {
    expect(cardIdentity(c)).toBe(identity);
  });
});

describe("live items of a run", () => {
  let fake: Awaited<ReturnType<typeof startAccountService>>;
  beforeAll(async () => {
    fake = await startAccountService();
  });
  afterAll(() => fake.close());

  const storeSending = (client: SupabaseClient, cards: SearchCard[]) =>
    new SearchStore({
      client: () => client,
      runSearch: async (o) => {
        cards.forEach((c, i) => o.onItem?.({ idx: i + 1, card: c }));
        o.onDone?.({ found: cards.length, processed: cards.length, reason: "end_pages" });
      },
    });

  const cases: { name: string; cards: SearchCard[]; shown: string[] }[] = [
    { name: "three cards without an address", cards: [card("a", ""), card("b", ""), card("c", "")], shown: ["a", "b", "c"] },
    {
      name: "a master and its main release by address",
      cards: [card("master", "/release/5-X"), card("main", "/release/5-X"), card("other", "/release/6-Y")],
      shown: ["master", "other"],
    },
    { name: "one release id under two addresses", cards: [card("a", "/release/5-X", 5), card("b", "/release/5-Y", 5)], shown: ["a"] },
    { name: "two release ids without addresses", cards: [card("a", "", 5), card("b", "", 6), card("c", "", 5)], shown: ["a", "b"] },
  ];

  it.each(cases)("$name: $shown", async ({ name, cards, shown }) => {
    const { client, userId } = await signedInClient(fake, `live-${name.replaceAll(" ", "-")}@example.com`);
    const store = storeSending(client, cards);
    await store.start(userId, defaultFilters(), "catalog-hybrid");
    expect(store.getSnapshot().items.map((c) => c.title)).toEqual(shown);
  });

  it("a resumed run keeps the saved cards without an address and adds its own", async () => {
    const { client, userId } = await signedInClient(fake, "live-resume@example.com");
    const saved: SavedSearchDetail = {
      id: "s1",
      source: "discogs",
      label: "",
      status: "aborted",
      resumeState: null,
      resultCount: 3,
      favorite: false,
      createdAt: "",
      updatedAt: "",
      items: [card("a", ""), card("b", ""), card("c", "/release/3-C")],
    };
    const store = storeSending(client, [card("d", ""), card("c again", "/release/3-C"), card("e", "", 9)]);
    await store.resumeSavedSearch(userId, "s1", saved);
    expect(store.getSnapshot().items.map((c) => c.title)).toEqual(["a", "b", "c", "d", "e"]);
  });
});
