/**
 * The sellers page's live search of one seller's inventory: its cards arrive
 * in bursts and are appended together, once per task.
 */
import { errorText } from "@/lib/errorText";
import { isAbortError } from "@/lib/search/runCore";
import { runSellerInventorySearch } from "@/lib/search/runSearch";
import type { SearchCard, SearchFilters } from "@/lib/search/filters";
import { Store, type Schedule } from "@/lib/store";
import { isSellerNotFound } from "./jobs";

export interface InventorySearchState {
  results: readonly SearchCard[];
  running: boolean;
  status: string;
  error: string;
}

/** The user's words the search shows, in the page's language. */
export interface InventorySearchTexts {
  started: string;
  progress: (page: unknown, total: number, found: unknown) => string;
  emptyInventory: string;
  notFound: string;
  /** The end at Discogs' page limit; `totalItems` 0 when no status told it. */
  pageLimit: (totalItems: number, nativeMessage: unknown) => string;
}

export interface InventorySearchStart {
  userId: string;
  accessToken: string;
  seller: string;
  filters: SearchFilters;
  texts: InventorySearchTexts;
}

export class InventorySearch {
  private readonly store: Store<InventorySearchState>;
  private readonly cards;
  private controller: AbortController | null = null;

  constructor(
    private readonly run: typeof runSellerInventorySearch = runSellerInventorySearch,
    schedule?: Schedule,
  ) {
    this.store = new Store<InventorySearchState>({ results: [], running: false, status: "", error: "" }, schedule);
    this.cards = this.store.batch<SearchCard>((state, cards) => ({ results: state.results.concat(cards) }));
  }

  subscribe = (listener: () => void) => this.store.subscribe(listener);

  getSnapshot = (): InventorySearchState => this.store.getSnapshot();

  setError(text: string) {
    this.store.set({ error: text });
  }

  /** Starts a search unless one runs; the one before it is forgotten. */
  async start({ userId, accessToken, seller, filters, texts }: InventorySearchStart): Promise<void> {
    if (this.controller) return;
    const controller = new AbortController();
    this.controller = controller;
    const current = () => this.controller === controller;
    this.cards.drop();
    this.store.set({ results: [], error: "", running: true, status: texts.started });
    let totalItems = 0;
    try {
      await this.run({
        userId,
        sellerUsername: seller,
        filters,
        fetchVersionCount: false,
        knownListingIds: [],
        startPage: 1,
        accessToken,
        signal: controller.signal,
        onStatus: (payload) => {
          if (!current()) return;
          if (typeof payload.total_items === "number") totalItems = payload.total_items;
          if (typeof payload.message === "string" && payload.message !== "") this.store.set({ status: payload.message });
          else if (typeof payload.total_pages === "number") {
            this.store.set({ status: texts.progress(payload.page ?? 0, payload.total_pages, payload.found ?? 0) });
          }
        },
        onItem: (payload) => {
          const card = payload.card as SearchCard | undefined;
          if (current() && card && typeof card === "object") this.cards.push(card);
        },
        onDone: (payload) => {
          if (!current()) return;
          if (payload.reason === "empty_inventory") this.store.set({ error: texts.emptyInventory });
          else if (payload.reason === "inventory_page_limit") {
            // Discogs lists only the first pages of a large inventory: say so rather than stop at the last page.
            this.store.set({ status: texts.pageLimit(totalItems, payload.message) });
          }
        },
      });
    } catch (error) {
      if (current() && !isAbortError(error)) {
        const text = errorText(error, "");
        this.store.set({ error: isSellerNotFound(text) ? texts.notFound : text });
      }
    } finally {
      if (current()) {
        this.controller = null;
        this.store.set({ running: false });
      }
    }
  }

  /** Cancels the search; the cards shown so far stay. */
  stop() {
    const controller = this.controller;
    if (!controller) return;
    this.controller = null;
    controller.abort();
    this.store.set({ running: false });
  }
}
