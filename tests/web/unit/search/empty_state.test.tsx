import { render, screen } from "@testing-library/react";
import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { SearchEmptyState } from "@/components/search/SearchPage";
import { AppLanguageProvider, languageStorageKey } from "@/lib/i18n/language";
import { defaultFilters } from "@/lib/search/filters";
import { SearchStore } from "@/lib/search/searchStore";
import { startAccountService } from "../../../fakes/account_service.mjs";
import { signedInClient } from "../signed_in_client";

afterEach(() => window.localStorage.clear());

describe("search empty state", () => {
  it.each([
    ["en", false, "No results yet", "Adjust the filters and press Search to begin."],
    ["en", true, "No matches", "No release matched the filters. Adjust them and search again."],
    ["es", false, "Todavia no hay resultados", "Ajusta los filtros y pulsa Buscar para empezar."],
    ["es", true, "Sin coincidencias", "Ningun lanzamiento coincide con los filtros. Ajustalos y busca de nuevo."],
  ])("%s, finished %s: %j", async (language, finished, title, hint) => {
    window.localStorage.setItem(languageStorageKey, language);
    render(
      <AppLanguageProvider>
        <SearchEmptyState finished={finished} />
      </AppLanguageProvider>,
    );
    expect((await screen.findByRole("heading", { name: title })).textContent).toBe(title);
    expect(screen.getByText(hint)).toBeTruthy();
  });
});

describe("search store end of a run", () => {
  let fake: Awaited<ReturnType<typeof startAccountService>>;
  beforeAll(async () => {
    fake = await startAccountService();
  });
  afterAll(() => fake.close());

  // The run ends as told after sending the given cards.
  const storeWith = (client: SupabaseClient, end: "done" | "fail", cards: number) =>
    new SearchStore({
      client: async () => client,
      runSearch: async (o) => {
        for (let i = 0; i < cards; i++) o.onItem?.({ uri: `/release/${i + 1}`, title: `R${i + 1}` });
        if (end === "fail") throw new Error("boom");
        o.onDone?.({ found: cards });
      },
    });

  it.each([
    ["done", 0, true],
    ["done", 2, true],
    ["fail", 0, false],
  ] as const)("a run ending %s with %i cards: finished %s", async (end, cards, finished) => {
    const { client, userId } = await signedInClient(fake, `ana-${end}-${cards}@example.com`);
    const store = storeWith(client, end, cards);
    expect(store.getSnapshot().finished).toBe(false);
    await store.start(userId, defaultFilters(), "discogs-live");
    expect(store.getSnapshot()).toMatchObject({ running: false, finished });
  });

  it("a new run clears the end of the last one", async () => {
    const { client, userId } = await signedInClient(fake, "ana-again@example.com");
    const store = storeWith(client, "done", 0);
    await store.start(userId, defaultFilters(), "discogs-live");
    expect(store.getSnapshot().finished).toBe(true);
    const second = store.start(userId, defaultFilters(), "discogs-live");
    expect(store.getSnapshot()).toMatchObject({ running: true, finished: false });
    await second;
  });

  it("a run whose account client cannot be made ends with that text and runs nothing", async () => {
    let searched = false;
    const store = new SearchStore({
      client: () => Promise.reject(new Error("Faltan NEXT_PUBLIC_SUPABASE_URL")),
      runSearch: async () => {
        searched = true;
      },
    });
    await store.start("u1", defaultFilters(), "discogs-live");
    expect(store.getSnapshot()).toMatchObject({ running: false, finished: false, status: "Faltan NEXT_PUBLIC_SUPABASE_URL" });
    expect(store.isRunning).toBe(false);
    expect(searched).toBe(false);
  });
});
