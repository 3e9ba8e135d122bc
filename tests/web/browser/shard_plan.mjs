// Which browser test files each shard runs: longest first, each into the
// shard with the least work so far, so the shards that run side by side end
// close together. Every shard process works the plan out on its own, so it
// depends only on the file names, never on their order.

// Seconds each file took, measured as shards side by side on a loaded 2-core
// machine; only the ratios matter. Update when a file grows or shrinks a lot.
export const fileCosts = {
  "search_page.test.ts": 433,
  "sellers.test.ts": 200,
  "accessibility.test.ts": 176,
  "sign_in.test.ts": 163,
  "settings.test.ts": 159,
  "chat.test.ts": 91,
  "trusted_raters.test.ts": 91,
  "layout.test.ts": 68,
  "app_shell.test.ts": 65,
  "bandcamp_page.test.ts": 65,
  "account_failures.test.ts": 63,
  "marked_releases.test.ts": 41,
  "sign_in_usability.test.ts": 40,
  "metrics.test.ts": 39,
  "release_pages_accessibility.test.ts": 38,
  "update_notice.test.ts": 35,
  "reset_password.test.ts": 16,
};

// A file not in the table (a new one) costs what a listed file does on average.
export function costOf(name, costs = fileCosts) {
  if (Object.hasOwn(costs, name)) {
    return costs[name];
  }
  const known = Object.values(costs);
  return known.length === 0 ? 1 : known.reduce((sum, cost) => sum + cost, 0) / known.length;
}

// The files (paths below tests/web/browser) split into `count` shards; answers an array of
// `count` arrays of names.
export function planShards(names, count, costs = fileCosts) {
  const ordered = [...new Set(names)].sort((a, b) => costOf(b, costs) - costOf(a, costs) || (a < b ? -1 : a > b ? 1 : 0));
  const shards = Array.from({ length: count }, () => ({ files: [], total: 0 }));
  for (const name of ordered) {
    let lightest = shards[0];
    for (const shard of shards) {
      if (shard.total < lightest.total) {
        lightest = shard;
      }
    }
    lightest.files.push(name);
    lightest.total += costOf(name, costs);
  }
  return shards.map((shard) => shard.files);
}
