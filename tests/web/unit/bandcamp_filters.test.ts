// The Bandcamp page's filters, sort orders, locations and CSV files.
import { describe, expect, it } from "vitest";
import {
  compareReleases,
  defaultBandcampFilters,
  filterBandcampReleases,
  formatYears,
  parseTagList,
  sortBandcampReleases,
  tagLocation,
  yearInput,
  yearsMentioned,
  type BandcampFilterSettings,
} from "@/lib/bandcamp/filters";
import { COUNTRIES, CITIES_BY_COUNTRY } from "@/lib/bandcamp/locationTables";
import { emptyBandcampRelease, type BandcampRelease } from "@/lib/bandcamp/release";
import { bandcampCsv, bandcampCsvFileName } from "@/lib/bandcamp/export";

const Y = 2026;
const release = (overrides: Partial<BandcampRelease>) =>
  emptyBandcampRelease({ supportersCountType: "public_collectors_exact", supportersCount: 5, ...overrides });

function shown(releases: BandcampRelease[], settings: Partial<BandcampFilterSettings>, running = false) {
  return filterBandcampReleases(releases, { ...defaultBandcampFilters, ...settings }, { running, unknownLabel: "Unknown location", currentYear: Y });
}
const titles = (list: BandcampRelease[]) => list.map((r) => r.title);

describe("tables", () => {
  it("hold 197 countries and 422 cities, every city in a listed country, none twice", () => {
    expect(COUNTRIES).toHaveLength(197);
    const cities = CITIES_BY_COUNTRY.flatMap(([country, list]) => list.map((city) => ({ city, country })));
    expect(cities).toHaveLength(422);
    expect(cities.every(({ country }) => COUNTRIES.includes(country))).toBe(true);
    const names = cities.map(({ city }) => city.toLowerCase());
    expect(new Set(names).size).toBe(422);
    expect(names.some((n) => COUNTRIES.some((c) => c.toLowerCase() === n))).toBe(false);
  });
});

describe("location from the last tag", () => {
  it.each([
    [["techno", "berlin"], { city: null, country: "Unknown" }],
    [["techno", " London "], { city: "London", country: "United Kingdom" }],
    [["Japan"], { city: null, country: "Japan" }],
    [["japan", "ebm"], { city: null, country: "Unknown" }],
    [["san sebastian"], { city: "San Sebastian", country: "Spain" }],
    [[], { city: null, country: "Unknown" }],
    [["  "], { city: null, country: "Unknown" }],
  ])("%j is %j", (tags, location) => {
    expect(tagLocation(tags)).toEqual(location);
  });
});

describe("years mentioned in a title", () => {
  it.each([
    ["Live 1999 to 2001", [1999, 2000, 2001]],
    ["Tapes 1995–1997", [1995, 1996, 1997]],
    ["Works 1994/1996 and 1990", [1990, 1994, 1995, 1996]],
    ["1850 and 2028 are out, 2027 is in", [2027]],
    ["Span 1900-2026", [1900, 2026]],
    ["Back 2001-1999", [1999, 2001]],
    ["12001 x19999 1999a", []],
    ["", []],
  ])("%j mentions %j", (title, years) => {
    expect(yearsMentioned(title, Y)).toEqual(years);
  });

  it("writes runs as first–last and others with commas", () => {
    expect(formatYears([1995, 1996, 1997])).toBe("1995–1997");
    expect(formatYears([1995, 1997])).toBe("1995, 1997");
    expect(formatYears([1995])).toBe("1995");
  });
});

describe("typed values", () => {
  it("keeps four digits of a year and splits tag lists", () => {
    expect(yearInput("19a9x95")).toBe("1999");
    expect(parseTagList(" goa trance, ebm,,ebm , Techno ")).toEqual(["goa trance", "ebm", "Techno"]);
  });
});

describe("filters", () => {
  const people = [
    release({ title: "81", supportersCount: 81 }),
    release({ title: "null", supportersCount: null }),
    release({ title: "hidden count", supportersCount: null, supportersCountType: "unavailable" }),
    release({ title: "zero", supportersCount: 0 }),
  ];

  it.each<[string, BandcampRelease[], Partial<BandcampFilterSettings>, string[]]>([
    ["default people bounds hide 81 and let a missing count pass", people, {}, ["null", "hidden count", "zero"]],
    ["zero only needs a known count", people, { zeroOnly: true, peopleMin: "5" }, ["null", "zero"]],
    ["empty bounds are none", people, { peopleMin: "", peopleMax: "" }, ["81", "null", "hidden count", "zero"]],
    [
      "year bounds hide releases without a year",
      [release({ title: "a", year: 1995 }), release({ title: "b", year: null }), release({ title: "c", year: 2001 })],
      { yearMin: "1990", yearMax: "1999" },
      ["a"],
    ],
    [
      "mentioned years judge the title and need one",
      [release({ title: "Tapes 1995-1997", year: 2020 }), release({ title: "No years", year: 1996 })],
      { mentionedOnly: true },
      ["Tapes 1995-1997"],
    ],
    [
      "mentioned years inside bounds",
      [release({ title: "Tapes 1995-1997" }), release({ title: "Live 2005" })],
      { mentionedOnly: true, yearMin: "1997", yearMax: "2000" },
      ["Tapes 1995-1997"],
    ],
    [
      "at most so many tags",
      [release({ title: "two", tags: ["a", "b"] }), release({ title: "three", tags: ["a", "b", "c"] })],
      { maximumTags: "2" },
      ["two"],
    ],
    [
      "text in title, artist, label, location and tags",
      [
        release({ title: "x", label: "Dark Entries" }),
        release({ title: "y", tags: ["cold wave"] }),
        release({ title: "z", location: "Lyon" }),
        release({ title: "w", description: "dark" }),
      ],
      { query: " DARK " },
      ["x"],
    ],
    [
      "a city is chosen by its city value, a country by its own",
      [
        release({ title: "london", tags: ["london"] }),
        release({ title: "uk", tags: ["united kingdom"] }),
        release({ title: "none", tags: ["berlin"] }),
      ],
      { selectedTagLocations: ["country:United Kingdom", "unknown"] },
      ["uk", "none"],
    ],
  ])("%s", (_name, releases, settings, expected) => {
    const lists = shown(releases, settings);
    expect(titles(lists.afterExclusion)).toEqual(expected);
  });

  it("excludes tags as a last stage, apart from the list before exclusion", () => {
    const releases = [release({ title: "a", tags: ["EBM "] }), release({ title: "b", tags: ["techno"] })];
    const lists = shown(releases, { excludedTagsText: "ebm, noise" });
    expect(titles(lists.beforeExclusion)).toEqual(["a", "b"]);
    expect(titles(lists.afterExclusion)).toEqual(["b"]);
  });

  it("while a search runs, shows and counts everything unless told to filter", () => {
    const releases = [release({ title: "a", supportersCount: 500, tags: ["london"] }), release({ title: "b", tags: ["ebm"] })];
    const settings = { excludedTagsText: "ebm", selectedTagLocations: ["unknown"] };
    const running = shown(releases, settings, true);
    expect(titles(running.afterExclusion)).toEqual(["a", "b"]);
    expect(running.locationOptions.map((o) => o.label)).toEqual(["United Kingdom (1)", "London (1)", "Unknown location (1)"]);
    expect(titles(shown(releases, { ...settings, filterWhileSearching: true }, true).afterExclusion)).toEqual([]);
  });
});

describe("location options", () => {
  it("counts places over the other filters, countries sorted with their cities after them, unknown last", () => {
    const releases = [
      release({ tags: ["paris"] }),
      release({ tags: ["Lyon"] }),
      release({ tags: ["france"] }),
      release({ tags: ["austria"] }),
      release({ tags: ["berlin"] }),
      release({ tags: ["vienna", "ebm"] }),
      release({ tags: ["tokyo"], supportersCount: 500 }),
      release({ tags: ["ebm", "madrid"] }),
    ];
    const lists = shown(releases, { selectedTagLocations: ["country:Austria"], excludedTagsText: "ebm" });
    expect(lists.locationOptions).toEqual([
      { value: "country:Austria", label: "Austria (1)" },
      { value: "country:France", label: "France (3)" },
      { value: "city:France::Lyon", label: "Lyon (1)", indent: true },
      { value: "city:France::Paris", label: "Paris (1)", indent: true },
      { value: "unknown", label: "Unknown location (1)" },
    ]);
  });
});

describe("sorting", () => {
  const list = [
    release({ title: "b", artist: "Ánna", year: 1999, sourcePosition: 3, supportersCount: 7 }),
    release({ title: "a", artist: "zed", year: null, sourcePosition: 1, supportersCountType: "unavailable", supportersCount: null }),
    release({ title: "C", artist: "anna", year: 1980, sourcePosition: 2, supportersCount: 2 }),
    release({ title: "d", artist: "bob", year: 1999, sourcePosition: 4, supportersCountType: "visible_lower_bound", supportersCount: 9 }),
  ];
  it.each<[BandcampFilterSettings["sortKey"], boolean, string[]]>([
    ["position", true, ["a", "C", "b", "d"]],
    ["position", false, ["d", "b", "C", "a"]],
    ["year", true, ["a", "C", "b", "d"]],
    ["year", false, ["b", "d", "C", "a"]],
    ["supporters", true, ["C", "b", "d", "a"]],
    ["supporters", false, ["d", "b", "C", "a"]],
    ["title", true, ["a", "b", "C", "d"]],
    ["title", false, ["d", "C", "b", "a"]],
    ["artist", true, ["C", "b", "d", "a"]],
  ])("by %s, ascending %s", (sortKey, ascending, expected) => {
    expect(titles(shown(list, { sortKey, ascending, peopleMax: "" }).afterExclusion)).toEqual(expected);
  });

  it.each(["position", "year", "supporters"] as const)("a long list with many equal values by %s, both ways, as the stable comparison sorts it", (sortKey) => {
    let seed = 11;
    const next = () => (seed = (seed * 48271) % 2147483647);
    const long = Array.from({ length: 3000 }, (_, i) =>
      release({
        title: `r${i}`,
        year: next() % 7 === 0 ? null : 1990 + (next() % 12),
        sourcePosition: next() % 40,
        supportersCount: next() % 9,
        supportersCountType: next() % 5 === 0 ? "unavailable" : "public_collectors_exact",
      }),
    );
    for (const ascending of [true, false])
      expect(titles(sortBandcampReleases(long, sortKey, ascending))).toEqual(titles([...long].sort(compareReleases(sortKey, ascending))));
  });
});

describe("CSV", () => {
  it("writes the 22 columns with the marks, byte for byte", () => {
    const releases = [
      emptyBandcampRelease({
        title: 'Say "Live 1999 to 2001"',
        artist: "Ana",
        uri: "https://label.bandcamp.com/album/x",
        releaseType: "album",
        tags: ["ebm", "london"],
        matchedTags: ["ebm"],
        releaseDate: "1 May 2001",
        year: 2001,
        price: 7.5,
        currency: "EUR",
        trackCount: 9,
        supportersCount: 12,
        supportersCountType: "visible_lower_bound",
        sourcePosition: 3,
      }),
      emptyBandcampRelease({ title: "No year", uri: "https://b.bandcamp.com/track/y", supportersCountType: "unavailable" }),
    ];
    const marks = { "bandcamp:label.bandcamp.com/album/x": { is_favorite: true, listened: false } };
    expect(bandcampCsv(releases, marks, Y)).toBe(
      "\uFEFF" +
        [
          '"title","artist","bandcamp_url","release_type","tags","matched_tags","release_date","year","title_years","label","location","price","currency","track_count","image_url","description","supporters_count","supporters_count_type","source_position","error","listened","favorite"',
          '"Say ""Live 1999 to 2001""","Ana","https://label.bandcamp.com/album/x","album","ebm | london","ebm","1 May 2001","2001","1999 | 2000 | 2001","","","7.5","EUR","9","","","12","visible_lower_bound","3","","false","true"',
          '"No year","","https://b.bandcamp.com/track/y","","","","","","","","","","","","","","","unavailable","0","","false","false"',
        ].join("\r\n"),
    );
    expect(bandcampCsvFileName("before-exclusion", new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)))).toBe(
      "grooveseek-bandcamp-before-exclusion-2026-01-02T03-04-05-006Z.csv",
    );
  });
});
