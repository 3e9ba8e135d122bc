// Keys of a page of result cards: unique even for repeated addresses, and a
// card keeps its key when a sort moves it.
import { describe, expect, it } from "vitest";
import { cardKeys } from "@/components/search/SearchPage";
import type { SearchCard } from "@/lib/search/filters";

const cards = (...uris: string[]) => uris.map((uri) => ({ uri }) as SearchCard);

describe("card keys", () => {
  it.each([
    [["/release/1", "/release/2"], ["/release/1", "/release/2"]],
    [["/release/1", "/release/1", "/release/1"], ["/release/1", "/release/1#1", "/release/1#2"]],
    [["", ""], ["", "#1"]],
  ])("%j gives %j", (uris, keys) => {
    expect(cardKeys(cards(...uris))).toEqual(keys);
  });

  it("follow the card when the order changes", () => {
    const before = cards("/release/1", "/release/2", "/release/3");
    const after = [before[2], before[0], before[1]];
    const keyOf = (list: readonly SearchCard[]) => new Map(list.map((card, i) => [card.uri, cardKeys(list)[i]]));
    expect(keyOf(after)).toEqual(keyOf(before));
  });
});
