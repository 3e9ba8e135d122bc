// The saved sellers' rows in the account service: which rows the static
// filters pick, and the reads that go past one answer's row cap.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  addSavedSeller,
  countForSaleBySeller,
  listForSaleListingIds,
  listSavedSellers,
  querySavedSellerReleases,
  upsertSellerReleases,
  type StaticSellerFilters,
} from "@/lib/sellers/rows";
import type { SearchCard } from "@/lib/search/filters";
import { startAccountService } from "../../fakes/account_service.mjs";
import { signedInClient } from "./signed_in_client";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const noFilters: StaticSellerFilters = {
  year_start: 0,
  year_end: 9999,
  sin_anyo: false,
  rating_min: 0,
  rating_max: 0,
  precio_minimo: 0,
  precio_maximo: 0,
  max_versions: 0,
  genres: [],
  styles: [],
  countries_selected: [],
  formats_selected: [],
  solo_en_venta: false,
};

function row(userId: string, listing_id: number, extra: Record<string, unknown> = {}) {
  return {
    user_id: userId,
    seller_username: "bob",
    listing_id,
    release_id: listing_id + 1000,
    year: 2000,
    genres: ["Electronic"],
    styles: ["Techno"],
    formats: ["Vinyl"],
    country: "Germany",
    rating: 3,
    price: 10,
    version_count: 3,
    still_for_sale: true,
    ...extra,
  };
}

describe("saved seller records", () => {
  it.each<[string, Partial<StaticSellerFilters>, number[]]>([
    ["no filter but the years", {}, [3, 1, 2, 6, 7, 8, 9, 10, 5]],
    ["years, both ends included", { year_start: 1995, year_end: 2000 }, [1, 2, 6, 7, 8, 9, 10, 5]],
    ["only without year", { sin_anyo: true, year_start: 1995, year_end: 2000 }, [4]],
    ["rating bounds", { rating_min: 2.5, rating_max: 4 }, [3, 1, 2, 6, 7, 8, 9, 10]],
    ["price bounds", { precio_minimo: 5, precio_maximo: 20 }, [3, 1, 2, 6, 7, 8, 10]],
    ["version cap", { max_versions: 2 }, [5]],
    ["genre overlap, names with a slash", { genres: ["Funk / Soul", "Jazz"] }, [6]],
    ["style overlap", { styles: ["House"] }, [7]],
    ["country among the chosen", { countries_selected: ["UK", "US"] }, [8]],
    ["format overlap, names with quotes", { formats_selected: ['12"'] }, [9]],
    ["still for sale only", { solo_en_venta: true }, [3, 1, 2, 6, 7, 8, 9, 5]],
  ])("picks rows by %s, newest year first, then by listing", async (_what, filters, expected) => {
    const { client, userId } = await signedInClient(fake);
    fake.insertRows("user_saved_seller_releases", [
      row(userId, 1),
      row(userId, 2, { rating: 4 }),
      row(userId, 3, { year: 2010 }),
      row(userId, 4, { year: null }),
      row(userId, 5, { year: 1995, version_count: 2, rating: 1, price: 30 }),
      row(userId, 6, { genres: ["Funk / Soul"] }),
      row(userId, 7, { styles: ["House", "Techno"] }),
      row(userId, 8, { country: "UK" }),
      row(userId, 9, { formats: ['12"', "Vinyl"], price: 25 }),
      row(userId, 10, { still_for_sale: false }),
      row(userId, 11, { seller_username: "carl" }),
    ]);
    const found = await querySavedSellerReleases(client, userId, "bob", { ...noFilters, ...filters });
    expect(found.map((r) => r.listing_id)).toEqual(expected);
  });

  it("reads every for-sale listing and count past the row cap, and saves a seller once", async () => {
    const { client, userId } = await signedInClient(fake);
    fake.insertRows("user_saved_seller_releases", [
      ...Array.from({ length: 2001 }, (_, n) => row(userId, n + 1)),
      row(userId, 9000, { still_for_sale: false }),
      row(userId, 9001, { seller_username: "carl" }),
    ]);
    const ids = await listForSaleListingIds(client, userId, "bob");
    expect(ids).toHaveLength(2001);
    expect(ids.slice(-2)).toEqual([2000, 2001]);
    expect(await countForSaleBySeller(client, userId)).toEqual({ bob: 2001, carl: 1 });

    await addSavedSeller(client, userId, "bob");
    await addSavedSeller(client, userId, "bob");
    expect((await listSavedSellers(client, userId)).map((s) => s.seller_username)).toEqual(["bob"]);
  });

  it("writes only cards with both ids, price from the lowest price, one time for the whole call", async () => {
    const { client, userId } = await signedInClient(fake);
    const card = (listing_id: number | null, release_id: number | null, lowest_price: number | null) =>
      ({ title: "T", artist: "A", year: null, genres: [], styles: [], formats: [], country: "", rating: null, uri: "/release/1", thumb: "", lowest_price, listing_id, release_id }) as unknown as SearchCard;
    await upsertSellerReleases(client, userId, "bob", [card(1, 11, 9.5), card(null, 12, 1), card(3, null, 1), card(4, 14, null)]);
    const rows = fake.tables.user_saved_seller_releases as Record<string, unknown>[];
    expect(rows.map((r) => [r.listing_id, r.price, r.still_for_sale])).toEqual([
      [1, 9.5, true],
      [4, null, true],
    ]);
    expect(rows[0].last_seen_at).toBe(rows[1].last_seen_at);
    await upsertSellerReleases(client, userId, "bob", [card(null, 1, 1)]);
    expect(fake.requestsTo("/rest/v1/user_saved_seller_releases", "POST")).toHaveLength(1);
  });
});
