// The result order of the search page: by price, have or want, either way,
// equal values in arrival order, cards without a price last both ways.
import { describe, expect, it } from "vitest";
import { sortCards } from "@/components/search/SearchPage";
import type { SearchCard } from "@/lib/search/filters";

type Fields = Partial<Pick<SearchCard, "lowest_price" | "have" | "want">>;
const list = (...fields: Fields[]) => fields.map((f, i) => ({ uri: `/release/${i + 1}`, ...f }) as SearchCard);
const uris = (cards: readonly SearchCard[]) => cards.map((c) => Number(c.uri.slice("/release/".length)));

describe("sortCards", () => {
  const cards = list(
    { lowest_price: 12, have: 5, want: 1 },
    { lowest_price: null, have: 9, want: 1 },
    { lowest_price: 3, have: 5, want: null },
    { lowest_price: 12, have: Number.NaN, want: 7 },
    { have: 2, want: 0 },
    { lowest_price: 0, have: 5, want: -1 },
  );
  it.each([
    ["none:asc", [1, 2, 3, 4, 5, 6]],
    ["price:asc", [6, 3, 1, 4, 2, 5]],
    ["price:desc", [1, 4, 3, 6, 2, 5]],
    ["have:asc", [4, 5, 1, 3, 6, 2]],
    ["have:desc", [2, 1, 3, 6, 5, 4]],
    ["want:asc", [6, 3, 5, 1, 2, 4]],
    ["want:desc", [4, 1, 2, 3, 5, 6]],
  ] as const)("%s gives %j", (order, expected) => {
    expect(uris(sortCards(cards, order))).toEqual(expected);
  });

  it("leaves the list it was given as it was", () => {
    const before = [...cards];
    sortCards(cards, "have:desc");
    expect(cards).toEqual(before);
  });

  it("orders a long list with many equal values as a stable comparison sort does", () => {
    let seed = 7;
    const next = () => (seed = (seed * 48271) % 2147483647);
    const long = list(...Array.from({ length: 5000 }, () => ({ lowest_price: next() % 9 === 0 ? null : next() % 50, have: next() % 20 })));
    const stable = (key: (c: SearchCard) => number) => uris([...long].sort((a, b) => key(a) - key(b)));
    expect(uris(sortCards(long, "have:desc"))).toEqual(stable((c) => -(c.have ?? 0)));
    expect(uris(sortCards(long, "price:asc"))).toEqual(stable((c) => c.lowest_price ?? 1e9));
    expect(uris(sortCards(long, "price:desc"))).toEqual(stable((c) => (c.lowest_price === null ? 1e9 : -(c.lowest_price ?? 0))));
  });
});
