/*
 * Walks a seller's Discogs for-sale inventory page by page, joins the listings to catalog data and
 * sends the results as search events. The start function reads the credentials and spawns a
 * background run, whose SellerRun does the work. For a page, the answer is fetched, release ids
 * are collected, the catalog is asked for them in one batch, and the listings then become cards
 * that are filtered, counted and emitted. One set of counters is shared by the status, item and
 * done events. A run ends either with one "done" event and a success value, or with an error text
 * and no "done" from here.
 */
#include "sellers/seller_inventory_search.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "base/unicode.hpp"
#include "catalog/catalog_connection.hpp"
#include "catalog/catalog_server_client.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_readers.hpp"
#include "search/run.hpp"
#include "search/search_event.hpp"
#include "sellers/seller_enrichment.hpp"

namespace gs::sellers {

namespace {

using base::Json;

constexpr const char* kCannotPrepare = "No se pudo preparar la busqueda";
// The retry message in fetch_seller_inventory_page spells out "15 segundos" as text, so the two
// must change together.
constexpr auto kRetryWait = std::chrono::seconds(15);
constexpr int kNotFound = 404;
// The pages show their own words for a seller not found when a failure starts so
// (web/frontend/lib/nativeTexts.ts); the seller's name follows in quotes.
constexpr std::string_view kSellerNotFound = "No se encontro ningun vendedor con el nombre ";
// The spaces matter: a hyphen inside a name, as in "A-Side - Title", does not split it.
constexpr std::string_view kSeparator = " - ";

// A null result covers both a missing key and a value that is not an object, so lookups can be
// chained over malformed answers. The pointer refers into `object`, which must outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// What the run reads of one element of "listings".
struct Listing {
    // Optional fields tell "absent" from "present"; the plain strings below are empty for both a
    // missing value and one that is not text.
    std::optional<std::int64_t> listing_id;
    std::optional<std::int64_t> release_id;
    std::optional<double> price;
    std::optional<std::string> condition;
    std::string uri;
    std::string thumb;
    std::string description;
    // The release's own fields, when the listing carries them.
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::int64_t> year;
    std::optional<std::string> format;
};

// Unlike text_or_empty, this keeps a missing field apart from an empty one, which
// listing_only_card needs to decide whether a release field replaces the parsed text.
std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// The list in brackets that ends `text` ("Artist - Title (LP, Album)"),
// without them; none when the text does not end in one.
std::optional<std::string_view> bracketed_tail(std::string_view text) {
    // The result is a view into the caller's text, so it is valid only as long as that text.
    text = base::trim(text);
    if (!text.ends_with(')')) {
        return std::nullopt;
    }
    // Scans backwards counting brackets, so nested pairs stay whole: "Title (Live) (LP (Red))"
    // gives "LP (Red)", because depth goes 1, 2, 1 and reaches 0 at the bracket before "LP".
    // Unbalanced text such as "Title LP)" never gets back to 0 and gives none.
    int depth = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == ')') {
            ++depth;
        } else if (text[i] == '(' && --depth == 0) {
            return text.substr(i + 1, text.size() - i - 2);
        }
    }
    return std::nullopt;
}

// A listing's "format" as Discogs writes it ("LP, Album, RE", "2xLP + CD",
// old listings "(LP, Ora + LP, Whi)"): each part once, sorted as the
// catalog's are.
std::vector<std::string> listing_formats(std::string_view text) {
    text = base::trim(text);
    // The brackets are dropped only when the closing one pairs with the very first character.
    // "(LP, Ora + LP, Whi)" is unwrapped, while "LP (Red)" and "(LP) + (CD)" are left as they are,
    // since their last bracket opens further in.
    if (const auto inner = bracketed_tail(text); inner && inner->data() == text.data() + 1) {
        text = *inner;
    }
    std::vector<std::string> formats;
    std::size_t start = 0;
    while (start <= text.size()) {
        // With no separator left, find_first_of gives npos and the minimum turns it into the
        // text's end. The next start is then one past the size, which ends the loop; empty text
        // passes through once and adds nothing.
        const auto end = std::min(text.find_first_of(",+", start), text.size());
        if (auto part = base::trim(text.substr(start, end - start)); !part.empty()) {
            formats.emplace_back(part);
        }
        start = end + 1;
    }
    // std::unique removes only neighbouring repeats, so the sort must come first. "LP, Ora + LP,
    // Whi" splits into LP, Ora, LP, Whi, sorts to LP, LP, Ora, Whi and ends as LP, Ora, Whi.
    std::sort(formats.begin(), formats.end());
    formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
    return formats;
}

// Tolerates partial elements: what is missing or of the wrong type is left unset rather than
// failing the page. Both catalog_ids and handle_listings read elements through here, so they see
// the same ids.
Listing read_listing(const Json& element) {
    Listing listing;
    const Json* release = member(element, "release");
    listing.listing_id = discogs::value_as_i64(member(element, "id"));
    if (release != nullptr) {
        listing.release_id = discogs::value_as_i64(member(*release, "id"));
        listing.thumb = text_or_empty(member(*release, "thumbnail"));
        listing.description = text_or_empty(member(*release, "description"));
        listing.title = text_member(*release, "title");
        listing.artist = text_member(*release, "artist");
        listing.format = text_member(*release, "format");
        // Discogs writes 0 for an unknown year.
        if (auto year = discogs::value_as_i64(member(*release, "year")); year && *year > 0) {
            listing.year = year;
        }
    }
    if (const Json* price = member(element, "price"); price != nullptr) {
        listing.price = discogs::value_as_f64(member(*price, "value"));
    }
    if (const Json* condition = member(element, "condition"); condition != nullptr && condition->is_string()) {
        listing.condition = condition->get<std::string>();
    }
    listing.uri = text_or_empty(member(element, "uri"));
    return listing;
}

// The listing's own values, common to the three kinds of card.
search::SearchCard listing_card(const Listing& listing) {
    search::SearchCard card;
    // One listing is one copy for sale, so the card's lowest price is simply the listing's own
    // price.
    card.num_for_sale = 1;
    card.lowest_price = listing.price;
    card.uri = listing.uri;
    card.thumb = listing.thumb;
    card.listing_id = listing.listing_id;
    card.release_id = listing.release_id;
    card.condition = listing.condition;
    return card;
}

// A listing the caller already holds: only what identifies it.
search::SearchCard known_card(const Listing& listing) {
    // Price, condition, uri and thumb still come along from listing_card; title, artist, year and
    // formats are not set here.
    search::SearchCard card = listing_card(listing);
    card.num_for_sale = 0;
    card.unchanged = true;
    return card;
}

// A listing the catalog does not know: the release fields the listing
// carries, else artist and title from its description.
search::SearchCard listing_only_card(const Listing& listing) {
    search::SearchCard card = listing_card(listing);
    const std::string_view description = listing.description;
    // Splits at the first separator only: "A - B - C" gives artist "A" and title "B - C". Without
    // a separator the whole description becomes the title. A format list at the end stays in the
    // title: "Artist - Title (LP, Album)" gives "Title (LP, Album)" here and the formats Album and
    // LP below.
    if (const auto at = description.find(kSeparator); at != std::string_view::npos) {
        card.artist = std::string(description.substr(0, at));
        card.title = std::string(description.substr(at + kSeparator.size()));
    } else {
        card.title = listing.description;
    }
    // The release's own fields are applied after the split so that they win over the guess made
    // from the description, each one independently.
    if (listing.title) {
        card.title = *listing.title;
    }
    if (listing.artist) {
        card.artist = *listing.artist;
    }
    card.year = listing.year;
    if (listing.format) {
        card.formats = listing_formats(*listing.format);
    } else if (const auto formats = bracketed_tail(listing.description)) {
        // Without the release's own field, the formats its description ends with.
        card.formats = listing_formats(*formats);
    }
    return card;
}

// Release facts come from the catalog, even where the listing carries its own year or format;
// price, condition and ids remain the listing's.
search::SearchCard catalog_card(const Listing& listing, const CatalogSellerRelease& release) {
    search::SearchCard card = listing_card(listing);
    card.title = release.title;
    card.artist = release.artist;
    card.year = release.year;
    card.have = release.have;
    card.want = release.want;
    card.genres = release.genres;
    card.styles = release.styles;
    card.formats = release.formats;
    card.country = release.country;
    card.has_youtube = release.has_youtube;
    card.rating = release.rating;
    // A blank catalog value must not wipe out the listing's link, nor, below, its thumbnail.
    if (!base::trim(release.uri).empty()) {
        card.uri = release.uri;
    }
    if (!base::trim(release.thumb).empty()) {
        card.thumb = release.thumb;
    }
    card.version_count = release.version_count;
    return card;
}

// A page Discogs refused for good: the token (401, 403) or the seller (404).
bool refused(const discogs::DiscogsFailure& failure) {
    return failure.status == 401 || failure.status == 403 || failure.status == kNotFound;
}

// State of a single run. The constructor arguments are held by reference or view, not copied,
// apart from the known ids and the URL built from the seller's name, so the caller must keep them
// alive until run() returns.
class SellerRun {
public:
    SellerRun(const framework::AppHandle& app, const http::Client& client, std::string_view token,
              const std::string& search_id, const SellerInventoryRequest& request, const search::CancelFlag& cancel,
              const std::optional<std::string>& dsn)
        : app_(app), client_(client), token_(token), id_(search_id), request_(request), cancel_(cancel), dsn_(dsn),
          known_(request.known_listing_ids.begin(), request.known_listing_ids.end()),
          url_(discogs::discogs_api_base(app) + "/users/" + http::encode_path_segment(request.seller) + "/inventory") {}

    std::expected<void, std::string> run() {
        // Page 1 is requested even when the run starts further on, because its pagination gives
        // the totals that bound the loop.
        auto first = fetch_seller_inventory_first_page();
        if (!first) {
            // The cancel stops the client's transfers: their failure is no error of the run.
            if (cancelled()) {
                done("cancelled");
                return {};
            }
            return std::unexpected(std::move(first.error()));
        }
        const Json* pagination = member(*first, "pagination");
        // A page count that cannot be read counts as 1 and an item count that cannot be read as 0,
        // so an answer without pagination ends as an empty inventory just below.
        total_pages_ = discogs::value_as_i64(pagination ? member(*pagination, "pages") : nullptr).value_or(1);
        total_items_ = discogs::value_as_i64(pagination ? member(*pagination, "items") : nullptr).value_or(0);
        if (total_items_ == 0) {
            done("empty_inventory");
            return {};
        }
        // Listings reported with no page to hold them: the first page holds them.
        total_pages_ = std::max<std::int64_t>(total_pages_, 1);
        // The start is clamped to the existing pages: with 7 pages, 12 becomes 7, and 0 or a
        // negative number becomes 1. In an inventory longer than kSellerPageLimit, a start beyond
        // that limit exceeds `end`; the loop is then skipped and the run closes with
        // "inventory_page_limit".
        const std::int64_t start = request_.start_page <= 0 ? 1 : std::min(request_.start_page, total_pages_);
        const std::int64_t end = std::min(total_pages_, kSellerPageLimit);

        // Opened once, after the empty-inventory exit, and reused for all the pages of the run.
        if (dsn_) {
            // Without a connection every page asks the catalog server; nothing is reported.
            if (auto connection = catalog::connect_catalog(*dsn_)) {
                connection_.emplace(std::move(*connection));
            }
        }
        // Announces the totals before the first card is sent.
        progress(start);

        for (std::int64_t page = start; page <= end; ++page) {
            if (cancelled()) {
                done("cancelled");
                return {};
            }
            // Declared outside the branch because `listings` points into it until the end of the
            // iteration.
            Json later;
            if (page != 1) {
                auto fetched = fetch_seller_inventory_page(page);
                if (!fetched) {
                    return std::unexpected(std::move(fetched.error()));
                }
                // An empty optional means the run was cancelled and "done" has already been sent;
                // sending it again here would end the run twice.
                if (!*fetched) {
                    return {};
                }
                later = std::move(**fetched);
            }
            const Json* listings = member(page == 1 ? *first : later, "listings");
            // Anything but an array is treated as a page without listings: it yields no cards but
            // is still reported as completed.
            if (listings != nullptr && !listings->is_array()) {
                listings = nullptr;
            }
            // The whole page is looked up in one batch before any card is sent, rather than one
            // query per listing.
            auto data = catalog_data(listings != nullptr ? catalog_ids(*listings) : std::vector<std::int64_t>{});
            if (!data) {
                // Checked before reporting the failure, because a cancel during the lookup should
                // close the run as cancelled and not as an error.
                if (cancelled()) {
                    done("cancelled");
                    return {};
                }
                return std::unexpected(std::move(data.error()));
            }
            // True means handle_listings has already sent "done", so the run just returns.
            if (listings != nullptr && handle_listings(*listings, *data)) {
                return {};
            }
            // Sent only once all the page's listings are handled; a page cut short by a cancel or
            // the result cap gets no "page_completed".
            progress(page, Json{{"page_completed", true}});
        }

        if (total_pages_ <= kSellerPageLimit) {
            done("end_pages");
        } else {
            search::emit_done(app_, id_, "inventory_page_limit", counters_,
                              Json{{"message", "Discogs limit reached: only the first 10,000 of " +
                                                   std::to_string(total_items_) + " seller listings are accessible."}});
        }
        return {};
    }

private:
    [[nodiscard]] bool cancelled() const { return search::cancelled(cancel_); }
    void done(std::string_view reason) const { search::emit_done(app_, id_, reason, counters_); }

    // "status" {page, total_pages, total_items, found, processed} and the
    // keys of `fields` (a message, page_completed).
    void progress(std::int64_t page, Json fields = Json::object()) const {
        fields["page"] = page;
        fields["total_pages"] = total_pages_;
        fields["total_items"] = total_items_;
        search::emit_status(app_, id_, counters_, std::move(fields));
    }

    // The page count read from page 1 depends on "per_page", so later requests must use the same
    // size. At 100 a page, page 3 holds listings 201 to 300.
    static http::QueryPairs query(std::int64_t page) {
        return {{"status", "For Sale"}, {"per_page", "100"}, {"page", std::to_string(page)}};
    }

    // The first page's answer, asked once; an unknown seller has its own text.
    std::expected<Json, std::string> fetch_seller_inventory_first_page() {
        auto first = discogs::discogs_get_judged(app_, client_, url_, token_, query(1), discogs::kDiscogsAttempts);
        if (first) {
            return std::move(*first);
        }
        if (first.error().status == kNotFound) {
            return std::unexpected(std::string(kSellerNotFound) + "\"" + request_.seller + "\".");
        }
        // The first page is not asked again: no promise of another attempt.
        if (const auto status = first.error().status; first.error().transient && status && *status >= 500) {
            return std::unexpected("No se pudo descargar la primera pagina del vendedor: Discogs respondio con " +
                                   std::to_string(*status) + ". Vuelve a intentarlo en unos minutos.");
        }
        return std::unexpected(std::move(first.error().text));
    }

    // A later page's answer; none when the run was cancelled during a retry
    // wait (its "done" is sent). A refused page, or one that keeps failing in
    // a way no retry mends, ends the run; any other failure is retried every
    // 15 seconds for as long as the run lasts.
    std::expected<std::optional<Json>, std::string> fetch_seller_inventory_page(std::int64_t page) {
        const std::string number = std::to_string(page);
        std::int64_t attempt = 0;
        // Counts only failures that are not transient and is not reset by transient ones in
        // between, whereas `attempt` counts all retries and serves just the message. If the limit
        // were 3, the sequence lasting, transient, lasting, lasting would give up on the fourth
        // failure.
        int lasting = 0;
        for (;;) {
            auto answer =
                discogs::discogs_get_judged(app_, client_, url_, token_, query(page), discogs::kDiscogsAttempts);
            if (answer) {
                return std::optional<Json>(std::move(*answer));
            }
            // Must come before the error is judged: a cancel makes the transfer fail, and that
            // failure would otherwise be reported or retried.
            if (cancelled()) {
                done("cancelled");
                return std::optional<Json>();
            }
            const std::string& error = answer.error().text;
            if (answer.error().status == kNotFound) {
                return std::unexpected("No se pudo descargar la pagina " + number +
                                       " del vendedor: Discogs no encontro esa pagina del inventario de \"" +
                                       request_.seller + "\" (404).");
            }
            // The order of the tests matters: a refusal ends the run at once, and `lasting` grows
            // only when the failure is neither refused nor transient.
            if (refused(answer.error()) || (!answer.error().transient && ++lasting >= kSellerPageTries)) {
                return std::unexpected("No se pudo descargar la pagina " + number + " del vendedor: " + error);
            }
            ++attempt;
            // Sent before the wait, so the user sees why the run is pausing.
            progress(page, Json{{"message", "Pagina " + number + ": " + error + " Reintento " +
                                                std::to_string(attempt) + " automatico en 15 segundos..."}});
            if (search::sleep_cancellable(app_, cancel_, kRetryWait)) {
                done("cancelled");
                return std::optional<Json>();
            }
        }
    }

    // The releases to ask the catalog about: those of listings the caller
    // does not hold, in listing order, repeats kept.
    [[nodiscard]] std::vector<std::int64_t> catalog_ids(const Json& listings) const {
        std::vector<std::int64_t> ids;
        for (const Json& element : listings) {
            const Listing listing = read_listing(element);
            // Listings the caller holds are left out because handle_listings makes their cards
            // without looking at catalog data.
            if (listing.listing_id && !known_.contains(*listing.listing_id) && listing.release_id) {
                ids.push_back(*listing.release_id);
            }
        }
        return ids;
    }

    // The user's catalog first; the catalog server when there is none or its
    // statement fails for this page.
    std::expected<CatalogSellerReleases, std::string> catalog_data(const std::vector<std::int64_t>& ids) {
        // A page made up of known listings needs no lookup, so no server client is created for it
        // either.
        if (ids.empty()) {
            return CatalogSellerReleases{};
        }
        if (connection_) {
            // The error is dropped on purpose of falling through to the server. The connection is
            // kept, so the next page tries the local catalog again.
            if (auto local = fetch_local_catalog_seller_releases(*connection_, ids)) {
                return std::move(*local);
            }
        }
        if (!server_) {
            // Created on first need and kept for later pages. The outer optional says whether
            // creation was tried, the inner expected whether it worked, hence the double
            // dereference below.
            server_.emplace(catalog::CatalogServerClient::create(client_, request_.catalog_api_url));
        }
        if (!*server_) {
            return std::unexpected(server_->error());
        }
        // There is no further fallback: a failure here ends the run, unlike one of the local
        // catalog.
        return fetch_catalog_seller_releases(**server_, request_.auth_token, ids);
    }

    // True when the run stopped within the page (cancelled, or the cap reached).
    bool handle_listings(const Json& listings, const CatalogSellerReleases& data) {
        for (const Json& element : listings) {
            if (cancelled()) {
                done("cancelled");
                return true;
            }
            // Counts each listing reached, including those skipped below. With 100 listings, 3
            // lacking a release id and 60 failing the filters, processed rises by 100 and found by
            // 37.
            ++counters_.processed;
            const Listing listing = read_listing(element);
            if (!listing.release_id) {
                continue;
            }
            search::SearchCard card;
            // Known listings are tested first, so they skip the filters but still count as found
            // and towards the cap.
            if (listing.listing_id && known_.contains(*listing.listing_id)) {
                card = known_card(listing);
            } else if (auto it = data.find(*listing.release_id); it != data.end()) {
                // Filters apply only to releases with catalog data; a listing without it is sent
                // unfiltered. The 0.0 is just a filler, as the flag before it tells a missing
                // price from a real one.
                if (!seller_catalog_release_passes(it->second, request_.filters, listing.price.has_value(),
                                                   listing.price.value_or(0.0))) {
                    continue;
                }
                card = catalog_card(listing, it->second);
            } else {
                card = listing_only_card(listing);
            }
            ++counters_.found;
            search::emit_item(app_, id_, card, counters_);
            // Tested after sending, so a cap of 5 lets the fifth card out and then stops. A cap
            // below 1 means no limit.
            if (request_.filters.tope_resultados >= 1 && counters_.found >= request_.filters.tope_resultados) {
                done("tope_resultados");
                return true;
            }
        }
        return false;
    }

    const framework::AppHandle& app_;
    const http::Client& client_;
    std::string_view token_;
    const std::string& id_;
    const SellerInventoryRequest& request_;
    const search::CancelFlag& cancel_;
    const std::optional<std::string>& dsn_;
    // A set, because it is consulted for listings twice per page, in catalog_ids and in
    // handle_listings.
    const std::unordered_set<std::int64_t> known_;
    // The seller's name is encoded as one path segment, so a slash or space in it cannot change
    // the request's path.
    const std::string url_;

    std::int64_t total_pages_ = 1;
    std::int64_t total_items_ = 0;
    search::RunCounters counters_;
    std::optional<catalog::PgConnection> connection_;
    std::optional<std::expected<catalog::CatalogServerClient, std::string>> server_;
};

}  // namespace

// Blocks until the whole inventory is done, including retry waits. The SellerRun is a temporary
// that lives until run() returns, so the references it holds stay valid.
std::expected<void, std::string> run_seller_inventory_search(const framework::AppHandle& app,
                                                             const http::Client& client, std::string_view token,
                                                             const std::string& search_id,
                                                             const SellerInventoryRequest& request,
                                                             const search::CancelFlag& cancel,
                                                             const std::optional<std::string>& dsn) {
    return SellerRun(app, client, token, search_id, request, cancel, dsn).run();
}

std::expected<std::string, std::string> start_seller_inventory_search(const framework::AppHandle& app,
                                                                      SellerInventoryRequest request,
                                                                      const std::string& user_id,
                                                                      search::SearchRegistry& registry) {
    // Read before anything is spawned, so a failure here goes straight back to the caller and no
    // run is started.
    auto token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!token) {
        return std::unexpected(token.error());
    }
    std::optional<std::string> dsn;
    // A failed read is not an error: `dsn` stays empty and the run asks the catalog server
    // instead.
    if (auto stored = credentials::get_catalog_dsn(credentials::secret_store(app))) {
        dsn = std::move(*stored);
    }
    // The token, request and DSN are moved into the callback because this function's own variables
    // do not last as long as the run, and SellerRun only refers to them.
    return search::spawn_run(
        app, registry, {.prefix = "seller-search-", .cannot_prepare = kCannotPrepare},
        [token = std::move(*token), request = std::move(request),
         dsn = std::move(dsn)](const search::Run& run) {
            // The client is tied to the run's cancel flag, which is what lets a cancel interrupt a
            // transfer; SellerRun then tells such a failure from a real one by checking the same
            // flag.
            return discogs::with_discogs_client(run.cancel, [&](const http::Client& client) {
                return run_seller_inventory_search(run.app, client, token, run.id, request, run.cancel, dsn);
            });
        });
}

}  // namespace gs::sellers
