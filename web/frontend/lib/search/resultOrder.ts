// The orders the search page offers over its cards.
import type { TextKey } from "@/lib/i18n/translate";
import type { SearchCard } from "./filters";

type OrderField = "none" | "price" | "have" | "want";
type OrderDirection = "asc" | "desc";
export const orders = ["none:asc", "price:asc", "price:desc", "have:asc", "have:desc", "want:asc", "want:desc"] as const;
export type Order = (typeof orders)[number];
export const orderLabels: Record<Order, TextKey> = {
  "none:asc": "search.sortNone",
  "price:asc": "search.sortPriceAsc",
  "price:desc": "search.sortPriceDesc",
  "have:asc": "search.sortHaveAsc",
  "have:desc": "search.sortHaveDesc",
  "want:asc": "search.sortWantAsc",
  "want:desc": "search.sortWantDesc",
};

/**
 * The cards in the order asked for; equal values keep their order. Each card's
 * value is read once, and the places are sorted by it: a long list sorts in a
 * fraction of the time a comparison reading the cards takes.
 */
export function sortCards(cards: readonly SearchCard[], order: Order): readonly SearchCard[] {
  const [field, direction] = order.split(":") as [OrderField, OrderDirection];
  if (field === "none") return cards;
  const sign = direction === "asc" ? 1 : -1;
  const keys = new Float64Array(cards.length);
  for (let i = 0; i < cards.length; i++) {
    const card = cards[i];
    if (field === "price") {
      const price = card.lowest_price;
      // Without a price a card sorts last both ways.
      keys[i] = typeof price === "number" && Number.isFinite(price) ? sign * price : Infinity;
    } else {
      const value = card[field];
      keys[i] = sign * (typeof value === "number" && Number.isFinite(value) ? value : 0);
    }
  }
  const places = new Uint32Array(cards.length);
  for (let i = 0; i < places.length; i++) places[i] = i;
  places.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
  const sorted = new Array<SearchCard>(cards.length);
  for (let i = 0; i < places.length; i++) sorted[i] = cards[places[i]];
  return sorted;
}

/** Keys for a page of cards: the address, with a count for a repeated one. */
export function cardKeys(cards: readonly SearchCard[]): string[] {
  const seen = new Map<string, number>();
  return cards.map((card) => {
    const uri = card.uri ?? "";
    const n = seen.get(uri) ?? 0;
    seen.set(uri, n + 1);
    return n === 0 ? uri : `${uri}#${n}`;
  });
}
