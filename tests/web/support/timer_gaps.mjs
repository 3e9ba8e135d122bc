// The longest gap between the ticks of a 0 ms timer in a page: about the
// longest task, tasks under 50 ms included (the long-task observer reports
// none of those).

/** Starts timing the gaps in `page`. */
export async function watchGaps(page) {
  await page.evaluate(() => {
    const gap = { longest: 0, last: performance.now(), on: true };
    window.__gsGap = gap;
    const tick = () => {
      const now = performance.now();
      gap.longest = Math.max(gap.longest, now - gap.last);
      gap.last = now;
      if (gap.on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  });
}

/** Stops the timing started by `watchGaps` and answers the longest gap in ms. */
export async function longestGap(page) {
  return page.evaluate(() => {
    const gap = window.__gsGap;
    gap.on = false;
    return gap.longest;
  });
}
