// Records the pages draw, and the native commands a quiet page asks: no
// browser needed (the in-app benchmarks use them too).

/** A search result card of the search and sellers pages, numbered `n`; `extra` replaces fields. */
export const resultCard = (n, extra = {}) => ({
  title: `Title ${n}`,
  artist: `Artist ${n}`,
  year: 1990 + (n % 30),
  have: n % 500,
  want: n % 300,
  genres: ["Electronic"],
  styles: ["EBM", "Industrial"],
  formats: ["Vinyl", "LP"],
  country: "Germany",
  has_youtube: n % 2 === 0,
  num_for_sale: n % 7,
  lowest_price: n % 5 === 0 ? null : 5 + (n % 40),
  rating: null,
  uri: `/release/${100000 + n}-Title-${n}`,
  thumb: "",
  ...extra,
});

/** A release of the Bandcamp page, numbered `n`; `extra` replaces fields. */
export const bandcampRelease = (n, extra = {}) => ({
  artist: `Band ${n}`,
  currency: "EUR",
  description: "",
  error: "",
  label: "",
  location: "",
  matchedTags: ["ebm"],
  price: 5,
  releaseDate: "",
  releaseType: "album",
  sourcePosition: n,
  supportersCount: n,
  supportersCountType: "public_collectors_exact",
  tags: ["ebm", "london"],
  thumb: "",
  title: `Release ${n}`,
  trackCount: 8,
  uri: `https://label${n}.bandcamp.com/album/r${n}`,
  year: 2000 + n,
  ...extra,
});

/** The native commands a signed-in benchmark's pages ask for on arrival, answered with nothing. */
export const quietPageCommands = {
  load_catalog_dsn: () => "",
  list_saved_searches: () => [],
  find_running_saved_search: () => null,
  cancel_discogs_search: () => null,
  fetch_rater_ratings: () => [],
};
