/** One Bandcamp release as the native search streams it and saved searches hold it. */
export interface BandcampRelease {
  title: string;
  artist: string;
  uri: string;
  releaseType: string;
  tags: string[];
  matchedTags: string[];
  releaseDate: string;
  year: number | null;
  label: string;
  location: string;
  price: number | null;
  currency: string;
  trackCount: number | null;
  thumb: string;
  description: string;
  supportersCount: number | null;
  supportersCountType: string;
  sourcePosition: number;
  error: string;
}

/** A release with every field at its empty value, `overrides` on top. */
export function emptyBandcampRelease(overrides: Partial<BandcampRelease> = {}): BandcampRelease {
  return {
    title: "",
    artist: "",
    uri: "",
    releaseType: "",
    tags: [],
    matchedTags: [],
    releaseDate: "",
    year: null,
    label: "",
    location: "",
    price: null,
    currency: "",
    trackCount: null,
    thumb: "",
    description: "",
    supportersCount: null,
    supportersCountType: "",
    sourcePosition: 0,
    error: "",
    ...overrides,
  };
}
