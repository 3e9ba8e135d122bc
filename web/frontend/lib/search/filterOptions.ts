/** Option lists of the Discogs filter forms (styles: ./styles). */

export const GENRE_OPTIONS: readonly string[] = [
  "Electronic", "Rock", "Jazz", "Funk / Soul", "Hip Hop", "Pop", "Classical", "Reggae", "Blues", "Latin",
];

export const FORMAT_OPTIONS: readonly string[] = [
  "Vinyl", "CD", "Cassette", "File", "CDr", "DVD", "Box Set", "All Media", "LP", '7"', '12"', '10"',
  "Album", "Single", "EP", "Compilation", "Promo", "Limited Edition", "Reissue", "Remastered", "Mono", "Stereo",
  "White Label", "Test Pressing", "Mini-Album", "Maxi-Single", "Picture Disc", "Flexi-disc", "Shellac", "Blu-ray",
  "SACD", "VHS", "DVD-Video",
];

export const COUNTRY_OPTIONS: readonly string[] = [
  "Argentina", "Australia", "Austria", "Belgium", "Brazil", "Canada", "Chile", "China", "Colombia", "Croatia",
  "Czechoslovakia", "Denmark", "Europe", "Finland", "France", "Germany", "Greece", "Hong Kong", "Hungary", "India",
  "Indonesia", "Ireland", "Israel", "Italy", "Japan", "Malaysia", "Mexico", "Netherlands", "New Zealand", "Norway",
  "Peru", "Philippines", "Poland", "Portugal", "Romania", "Russia", "Scandinavia", "Serbia", "Singapore",
  "South Africa", "South Korea", "Spain", "Sweden", "Switzerland", "Taiwan", "Turkey", "UK", "UK & Europe", "UK & US",
  "US", "USSR", "Ukraine", "Venezuela", "Worldwide", "Yugoslavia",
];
