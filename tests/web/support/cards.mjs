// Card lists draw only the cards around the view: these helpers scroll the page's
// scrolling area through a list and gather every card by its place in it.

/**
 * The text of `textSelector` in every card matching `cardSelector`, in list order.
 * Throws when a place between 1 and the list's size never showed a card.
 */
export async function listedCards(page, cardSelector, textSelector) {
  return page.evaluate(
    async ([cards, text]) => {
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const scroller = document.querySelector(".app-content");
      if (!scroller) throw new Error("no scrolling area");
      const found = new Map();
      let size = 0;
      const collect = () => {
        for (const card of document.querySelectorAll(cards)) {
          size = Number(card.getAttribute("aria-setsize"));
          found.set(Number(card.getAttribute("aria-posinset")), card.querySelector(text)?.textContent ?? "");
        }
      };
      const before = scroller.scrollTop;
      scroller.scrollTop = 0;
      await frames();
      collect();
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        const at = scroller.scrollTop;
        scroller.scrollTop += Math.max(100, scroller.clientHeight / 2);
        await frames();
        collect();
        if (scroller.scrollTop === at) break;
      }
      scroller.scrollTop = before;
      await frames();
      const missing = Array.from({ length: size }, (_, i) => i + 1).filter((n) => !found.has(n));
      if (missing.length > 0 || found.size !== size) throw new Error(`cards never shown at places ${missing.join(", ")} of ${size}`);
      return [...found.entries()].sort((a, b) => a[0] - b[0]).map(([, value]) => value);
    },
    [cardSelector, textSelector],
  );
}

/** How many cards matching `selector` are in the document now (the drawn window). */
export const drawnCards = (page, selector) => page.evaluate((css) => document.querySelectorAll(css).length, selector);
