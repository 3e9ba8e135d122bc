// The search page's results as a CSV file.
import { buildCsv } from "@/lib/csv";
import { discogsReleaseUrl } from "@/lib/marks";
import type { SearchCard } from "./filters";

const csvHeader = [
  "title", "artist", "year", "have", "want", "genres", "styles", "formats", "country", "has_youtube",
  "num_for_sale", "lowest_price", "rating", "discogs_url", "discogs_uri",
];

export function searchCsv(cards: readonly SearchCard[]): string {
  const join = (list: readonly string[] | null | undefined) => (list ?? []).join(" | ");
  return buildCsv(
    csvHeader,
    cards.map((c) => [
      c.title, c.artist, c.year, c.have, c.want, join(c.genres), join(c.styles), join(c.formats), c.country,
      c.has_youtube ? "Si" : "No", c.num_for_sale, c.lowest_price, c.rating ?? "", discogsReleaseUrl(c.uri), c.uri,
    ]),
  );
}
