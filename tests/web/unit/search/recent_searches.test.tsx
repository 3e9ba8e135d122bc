import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RecentSearchesMenu } from "@/components/RecentSearchesMenu";
import { AppLanguageProvider } from "@/lib/i18n/language";
import type { SavedSearchSummary } from "@/lib/savedSearches";
import { installNativeDouble } from "./native_double";

// Rendering a few hundred elements in jsdom is slow on a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

const entry = (id: string, updatedAt: number, more: Partial<SavedSearchSummary> = {}): SavedSearchSummary => ({
  id,
  source: "discogs",
  label: `Search ${id}`,
  status: "completed",
  resultCount: 3,
  favorite: false,
  createdAt: String(updatedAt),
  updatedAt: String(updatedAt),
  ...more,
});

let nat: ReturnType<typeof installNativeDouble> | null = null;
afterEach(() => nat?.remove());

function setup(lists: SavedSearchSummary[][], extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let n = 0;
  nat = installNativeDouble({
    list_saved_searches: () => lists[Math.min(n++, lists.length - 1)],
    set_saved_search_favorite: () => null,
    delete_saved_search: () => null,
    ...extra,
  });
  const onSelect = vi.fn();
  const view = (refreshKey: number) => (
    <AppLanguageProvider>
      <RecentSearchesMenu userId="u1" source="discogs" refreshKey={refreshKey} onSelect={onSelect} />
    </AppLanguageProvider>
  );
  const utils = render(view(0));
  return { onSelect, rerender: (k: number) => utils.rerender(view(k)) };
}

const labels = () => screen.getAllByRole("button", { name: /^Search / }).map((b) => b.querySelector(".recent-searches-label")!.textContent);

describe("RecentSearchesMenu", () => {
  it("shows nothing without saved searches, and reloads when the refresh key changes", async () => {
    const { rerender } = setup([[], [entry("a", 1000)]]);
    await act(async () => {});
    expect(screen.queryByRole("button")).toBeNull();
    rerender(1);
    await screen.findByRole("button", { name: "Recent searches (1)" });
    expect(nat!.callsOf("list_saved_searches")).toEqual([
      { userId: "u1", source: "discogs" },
      { userId: "u1", source: "discogs" },
    ]);
  });

  it("a favorite moves to the top at once; a deleted only entry hides the menu; choosing closes the list", async () => {
    const { onSelect } = setup([[entry("a", 3000), entry("b", 2000, { status: "running" }), entry("c", 1000)]]);
    fireEvent.click(await screen.findByRole("button", { name: "Recent searches (3)" }));
    expect(labels()).toEqual(["Search a", "Search b", "Search c"]);
    expect(screen.getByRole("button", { name: /^Search b/ }).textContent).toContain("3 results · Running · ");
    fireEvent.click(screen.getAllByRole("button", { name: "Keep as favorite" })[2]);
    expect(labels()).toEqual(["Search c", "Search a", "Search b"]);
    expect(nat!.callsOf("set_saved_search_favorite")).toEqual([{ searchId: "c", userId: "u1", favorite: true }]);
    fireEvent.click(screen.getByRole("button", { name: /^Search b/ }));
    expect(onSelect).toHaveBeenCalledWith("b");
    expect(screen.queryByRole("button", { name: /^Search / })).toBeNull();
  });

  it("deleting removes an entry only once the cache agreed", async () => {
    let fail = true;
    setup([[entry("a", 1000)]], { delete_saved_search: () => (fail ? Promise.reject("busy") : null) });
    fireEvent.click(await screen.findByRole("button", { name: "Recent searches (1)" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await act(async () => {});
    expect(labels()).toEqual(["Search a"]);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: /Recent searches/ })).toBeNull());
  });

  it("shows the update time in the interface language's locale", async () => {
    window.localStorage.setItem("grooveseek.language", "es");
    const at = Date.UTC(2024, 0, 31, 22, 5);
    setup([[entry("a", at, { favorite: true })]]);
    fireEvent.click(await screen.findByRole("button", { name: /Búsquedas recientes \(1\)/ }));
    const meta = screen.getByRole("button", { name: /^Search a/ }).textContent!;
    expect(meta).toContain(` · Favorita · ${new Date(at).toLocaleString("es-ES")}`);
  });
});
