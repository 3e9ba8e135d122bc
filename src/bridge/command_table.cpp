/*
 * Lists the commands that pages can call and binds each name to the way it runs, the decoders of
 * its arguments and a body that forwards to the service behind it. The body receives the app
 * handle, then the decoded values in the order given to args. Bodies that start a run share one
 * pattern: start it, then claim it in the search registry for the calling window and user. Small
 * helpers convert results for the page and pass error texts on unchanged. The table is built once
 * and then only read.
 */
#include "bridge/command_table.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "bandcamp/bandcamp_filters.hpp"
#include "bandcamp/bandcamp_search.hpp"
#include "bridge/csv_export.hpp"
#include "catalog/catalog_search.hpp"
#include "catalog/hybrid_search.hpp"
#include "catalog/remote_hybrid_search.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/live_search_start.hpp"
#include "discogs/release_lookups.hpp"
#include "search/run.hpp"
#include "search/search_filters.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"
#include "sellers/saved_seller_verification.hpp"
#include "sellers/seller_inventory_search.hpp"
#include "updater/update_check.hpp"
#include "updater/update_install.hpp"

namespace gs::bridge {

using framework::AppHandle;
using search_cache::SearchCacheDb;

namespace {

// The key is just a label for the rejection text; the registry is found by its type. The body
// takes a plain reference, which StateRef converts to while its shared pointer keeps the object
// alive.
Arg<StateRef<search::SearchRegistry>> registry() { return state<search::SearchRegistry>("registry"); }
// A command that lists this argument is rejected before its body starts when no cache is managed;
// the others do not depend on it.
Arg<StateRef<SearchCacheDb>> cache() { return state<SearchCacheDb>("cache"); }

// A body's value turned into its answer; the error text unchanged.
template <class T, class Convert>
auto answer_as(std::expected<T, std::string> result, Convert convert)
    -> std::expected<std::invoke_result_t<Convert&, T&>, std::string> {
    // convert is not called on a failure, so converters need not handle a missing value.
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    // The converter gets the value as a modifiable lvalue, which lets the text-loading commands
    // move a large string out instead of copying it. T cannot be void, as there would be no value
    // to pass; such results are returned without this helper.
    return convert(*result);
}

// Works for any record with a to_json method. Passing it as a converter needs the record type
// spelled out, as in record_json<updater::AppUpdateState>, because a bare template name gives
// answer_as no type to deduce.
base::OrderedJson record_json(const auto& record) { return record.to_json(); }

// A started run, recorded as the calling page's and user's.
std::expected<std::string, std::string> claimed(std::expected<std::string, std::string> started,
                                                search::SearchRegistry& registry, const std::string& window,
                                                const std::string& user_id) {
    // Only a successful start has a run id to claim. A failed start goes back with its text as it
    // came, and nothing is claimed.
    if (started) {
        registry.claim_run(*started, window, user_id);
    }
    return started;
}

// The registry's ids of the pages' lookups.
constexpr std::string_view kLookupPrefix = "lookup-";

// How long signing out waits for the user's runs to end.
constexpr auto kSignOutWait = std::chrono::seconds(10);

}  // namespace

// A new entry's args list must match the body's parameters after the app handle, one for one. They
// are tied by position, not by key: swapping two text keys still compiles and hands each value to
// the wrong parameter. The key strings are what the page has to send. Kind::sync holds the thread
// that delivered the call until the body returns, so work that may take long belongs under
// Kind::async.
const std::vector<Command>& commands() {
    // Built on first use; C++ makes other threads wait for that one initialisation. The vector is
    // static and const, so references and pointers to its entries stay good until static objects
    // are destroyed at exit.
    static const std::vector<Command> table = {
        // Credentials.
        {"load_discogs_token", Kind::sync, args(text("userId")),
         [](const AppHandle& app, std::string user_id) {
             // The bodies capture nothing, as the table outlives any one call; what they need
             // arrives through the app handle or the decoded arguments.
             return credentials::load_discogs_token(credentials::secret_store(app), user_id);
         }},
        {"save_discogs_token", Kind::sync, args(text("userId"), text("token")),
         [](const AppHandle& app, std::string user_id, std::string token) {
             // Both values are strings, so only their matching order in args, the parameters and
             // this call keeps the token from being taken for the user id.
             return credentials::save_discogs_token(credentials::secret_store(app), user_id, token);
         }},
        {"delete_discogs_token", Kind::sync, args(text("userId")),
         [](const AppHandle& app, std::string user_id) {
             return credentials::delete_discogs_token(credentials::secret_store(app), user_id);
         }},
        {"load_catalog_dsn", Kind::sync, args(),
         [](const AppHandle& app) { return credentials::load_catalog_dsn(credentials::secret_store(app)); }},
        {"save_catalog_dsn", Kind::sync, args(text("dsn")),
         [](const AppHandle& app, std::string dsn) {
             // Unlike the token commands, this one takes no user id, so nothing in the call says
             // whose DSN it is.
             return credentials::save_catalog_dsn(credentials::secret_store(app), dsn);
         }},
        {"delete_catalog_dsn", Kind::sync, args(),
         [](const AppHandle& app) { return credentials::delete_catalog_dsn(credentials::secret_store(app)); }},

        // Live Discogs search.
        {"start_discogs_search", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"), registry(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id, search::SearchRegistry& registry,
            std::string window) {
             // filters is used once and can be moved, while user_id is needed again for the claim
             // and is passed without a move. On success the answer is the run's id.
             return claimed(discogs::start_discogs_search(app, std::move(filters), user_id, registry), registry,
                            window, user_id);
         }},

        // Catalog-based searches.
        {"start_catalog_search", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"), registry(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id, search::SearchRegistry& registry,
            std::string window) {
             // Same arguments and claim as the live search and the hybrid search below; the three
             // differ only in the start function, so a change to the shared argument list has to
             // be made in each.
             return claimed(catalog::start_catalog_search(app, std::move(filters), user_id, registry), registry,
                            window, user_id);
         }},
        {"start_hybrid_search", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"), registry(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id, search::SearchRegistry& registry,
            std::string window) {
             return claimed(catalog::start_hybrid_search(app, std::move(filters), user_id, registry), registry,
                            window, user_id);
         }},

        // Remote hybrid search over the catalog server.
        {"start_remote_hybrid_search", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"), text("catalogApiUrl"), text("authToken"),
              optional_text("resumeSearchId"), registry(), cache(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id, std::string catalog_api_url,
            std::string auth_token, std::optional<std::string> resume_search_id, search::SearchRegistry& registry,
            SearchCacheDb& cache, std::string window) {
             // An absent or null resumeSearchId arrives as an empty optional, while a value that
             // cannot be read as text rejects the call before the search starts.
             return claimed(catalog::start_remote_hybrid_search(app, std::move(filters), user_id, catalog_api_url,
                                                                auth_token, resume_search_id, registry, cache),
                            registry, window, user_id);
         }},

        // Seller searches.
        {"start_seller_inventory_search", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"), text("sellerUsername"),
              boolean("fetchVersionCount"), integer_list("knownListingIds"), integer("startPage"),
              text("catalogApiUrl"), text("authToken"), registry(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id, std::string seller,
            bool fetch_version_count, std::vector<std::int64_t> known_listing_ids, std::int64_t start_page,
            std::string catalog_api_url, std::string auth_token, search::SearchRegistry& registry,
            std::string window) {
             // Designated initialisers must follow the order in which the struct declares its
             // fields, so a new field goes in at its declared place. The strings and the id list
             // are moved because the body has no further use for them; user_id stays apart, as the
             // claim needs it too.
             return claimed(sellers::start_seller_inventory_search(app,
                                                           {.seller = std::move(seller),
                                                            .filters = std::move(filters),
                                                            .fetch_version_count = fetch_version_count,
                                                            .known_listing_ids = std::move(known_listing_ids),
                                                            .start_page = start_page,
                                                            .catalog_api_url = std::move(catalog_api_url),
                                                            .auth_token = std::move(auth_token)},
                                                           user_id, registry),
                            registry, window, user_id);
         }},
        {"verify_saved_seller_releases", Kind::sync,
         args(record<search::SearchFilters>("filters"), text("userId"),
              record_list<sellers::SavedSellerCandidate>("candidates"), registry(), calling_window()),
         [](const AppHandle& app, search::SearchFilters filters, std::string user_id,
            std::vector<sellers::SavedSellerCandidate> candidates, search::SearchRegistry& registry,
            std::string window) {
             // Every candidate has been decoded by now: one bad element would have rejected the
             // whole call, so a run does not start on part of the list. An empty array passes and
             // gives an empty vector.
             return claimed(sellers::verify_saved_seller_releases(app, std::move(filters), user_id,
                                                                  std::move(candidates), registry),
                            registry, window, user_id);
         }},

        // Discogs lookups of the pages.
        {"fetch_release_styles", Kind::async, args(text("userId"), text("releaseId"), registry(), calling_window()),
         [](const AppHandle& app, std::string user_id, std::string release_id, search::SearchRegistry& registry,
            std::string window) {
             // Tracked before the lookup begins, since the lookup takes the result of cancel(). As
             // a named local, the tracked call lasts until the lookup has returned; without a name
             // it would be destroyed at the end of this statement.
             const auto call = search::PageCall::track(app, registry, kLookupPrefix, window, user_id);
             // releaseId is text for this command but an integer for fetch_rater_ratings, so a
             // page sends the same id in two forms, for example "123" here and 123 there.
             return discogs::fetch_release_styles(app, user_id, release_id, call.cancel());
         }},
        {"fetch_rater_ratings", Kind::async,
         args(text("userId"), integer("releaseId"), text_list("usernames"), registry(), calling_window()),
         [](const AppHandle& app, std::string user_id, std::int64_t release_id, std::vector<std::string> usernames,
            search::SearchRegistry& registry, std::string window) {
             const auto call = search::PageCall::track(app, registry, kLookupPrefix, window, user_id);
             // The hits are converted while the tracked call still exists, because a return value
             // is built before the locals are destroyed.
             return answer_as(discogs::fetch_rater_ratings(app, user_id, release_id, usernames, call.cancel()),
                              [](const std::vector<discogs::RaterHit>& hits) { return discogs::to_json(hits); });
         }},

        // Bandcamp search.
        {"start_bandcamp_search", Kind::sync,
         args(text("userId"), record<bandcamp::BandcampSearchFilters>("filters"), optional_text("resumeSearchId"),
              registry(), cache(), calling_window()),
         [](const AppHandle& app, std::string user_id, bandcamp::BandcampSearchFilters filters,
            std::optional<std::string> resume_search_id, search::SearchRegistry& registry, SearchCacheDb& cache,
            std::string window) {
             // userId comes before filters here, unlike in the other start commands. Pages send
             // arguments by key, so this order matters only between args and the body's
             // parameters.
             return claimed(bandcamp::start_bandcamp_search(app, std::move(filters), user_id, resume_search_id,
                                                            registry, cache),
                            registry, window, user_id);
         }},
        {"cancel_bandcamp_search", Kind::sync, args(text("searchId"), registry()),
         [](const AppHandle&, std::string search_id, search::SearchRegistry& registry) {
             // The app handle has no name because the body does not use it, but the parameter must
             // stay: every body is called with it first.
             return bandcamp::cancel_bandcamp_search(search_id, registry);
         }},

        // Running searches.
        {"cancel_discogs_search", Kind::sync, args(text("searchId"), registry()),
         [](const AppHandle&, std::string search_id, search::SearchRegistry& registry) {
             return search::cancel_discogs_search(search_id, registry);
         }},
        // Signing out: the user's runs end before the page leaves (their saved
        // searches stay resumable); answers once they have, or after a while.
        {"cancel_user_searches", Kind::async, args(text("userId"), registry()),
         [](const AppHandle&, std::string user_id, search::SearchRegistry& registry) -> std::expected<void, std::string> {
             (void)search::wait_for_ends(registry.interrupt_user_runs(user_id), kSignOutWait);
             // The runs are interrupted first, as the wait works on what interrupt_user_runs
             // returns. The wait's result is discarded, so the page gets success even if a run is
             // still going after the 10 seconds; the answer is no proof that all have ended.
             return {};
         }},
        {"update_discogs_search_auth_token", Kind::sync, args(text("searchId"), text("authToken"), registry()),
         [](const AppHandle&, std::string search_id, std::string auth_token, search::SearchRegistry& registry) {
             return search::update_discogs_search_auth_token(search_id, auth_token, registry);
         }},

        // Saved searches.
        // Listing and loading grow with the history: off the window's thread.
        {"list_saved_searches", Kind::async, args(text("userId"), text("source"), cache()),
         [](const AppHandle&, std::string user_id, std::string source, SearchCacheDb& cache) {
             // The list becomes JSON text inside the body, so that work runs in the task along
             // with the query. JsonText keeps finished JSON apart from an ordinary string value.
             return answer_as(cache.list_recent(user_id, source),
                              [](const auto& list) { return JsonText{to_json_text(list)}; });
         }},
        {"find_running_saved_search", Kind::sync, args(text("userId"), text("source"), cache()),
         [](const AppHandle&, std::string user_id, std::string source, SearchCacheDb& cache) {
             // Three outcomes reach the page: an error text when the query fails, null when there
             // is no id, and otherwise the id as a string. Both branches build a base::Json
             // because a conditional expression needs one common type.
             return answer_as(cache.find_running(user_id, source), [](const std::optional<std::string>& id) {
                 return id ? base::Json(*id) : base::Json(nullptr);
             });
         }},
        {"load_saved_search", Kind::async, args(text("searchId"), text("userId"), cache()),
         [](const AppHandle&, std::string search_id, std::string user_id, SearchCacheDb& cache) {
             // Moving from the parameter works because answer_as passes its own result by
             // modifiable reference. A copy would hold the text of a long search in memory twice.
             return answer_as(cache.load_text(search_id, user_id),
                              [](std::string& text) { return JsonText{std::move(text)}; });
         }},
        // A long saved search in parts: each answer is decoded by the page in a short task.
        {"load_saved_search_part", Kind::async,
         args(text("searchId"), text("userId"), integer("from"), integer("limit"), cache()),
         [](const AppHandle&, std::string search_id, std::string user_id, std::int64_t from, std::int64_t limit,
            SearchCacheDb& cache) {
             // Nothing is kept here between parts, so the page tracks its position and sends from
             // and limit with each call. Both are plain integers, which makes a swap of the two
             // invisible to the compiler.
             return answer_as(cache.load_part_text(search_id, user_id, from, limit),
                              [](std::string& text) { return JsonText{std::move(text)}; });
         }},
        {"delete_saved_search", Kind::sync, args(text("searchId"), text("userId"), cache()),
         [](const AppHandle&, std::string search_id, std::string user_id, SearchCacheDb& cache) {
             // delete is a reserved word in C++, so the method cannot bear that name without the
             // underscore. Commands on one saved search take searchId before userId, whereas the
             // two that look searches up by source start with userId.
             return cache.delete_(search_id, user_id);
         }},
        {"set_saved_search_favorite", Kind::sync, args(text("searchId"), text("userId"), boolean("favorite"), cache()),
         [](const AppHandle&, std::string search_id, std::string user_id, bool favorite, SearchCacheDb& cache) {
             return cache.set_favorite(search_id, user_id, favorite);
         }},

        // Seller-refresh checkpoints.
        {"begin_or_resume_seller_refresh", Kind::sync,
         args(text("userId"), text("sellerUsername"), text("startedAt"), cache()),
         [](const AppHandle&, std::string user_id, std::string seller, std::string started_at, SearchCacheDb& cache) {
             // started_at is text from the page and is passed on without being parsed here. The
             // progress record that comes back reaches the page through its to_json.
             return answer_as(cache.begin_or_resume_seller_refresh(user_id, seller, started_at),
                              record_json<search_cache::SellerRefreshProgress>);
         }},
        {"checkpoint_seller_refresh", Kind::sync,
         args(text("userId"), text("sellerUsername"), integer("nextPage"), integer("totalPages"),
              integer_list("listingIds"), cache()),
         [](const AppHandle&, std::string user_id, std::string seller, std::int64_t next_page, std::int64_t total_pages,
            std::vector<std::int64_t> listing_ids, SearchCacheDb& cache) {
             // next_page and total_pages share a type, so their order has to agree in args, in the
             // parameters and in this call. The cache's result is the answer as it stands, with no
             // conversion in between.
             return cache.checkpoint_seller_refresh(user_id, seller, next_page, total_pages, listing_ids);
         }},
        {"complete_seller_refresh", Kind::sync, args(text("userId"), text("sellerUsername"), cache()),
         [](const AppHandle&, std::string user_id, std::string seller, SearchCacheDb& cache) {
             // All four seller-refresh commands take the user id, then the seller. The name is
             // passed on as received, with no trimming or change of case at this point.
             return cache.complete_seller_refresh(user_id, seller);
         }},
        {"delete_seller_refresh_cache", Kind::sync, args(text("userId"), text("sellerUsername"), cache()),
         [](const AppHandle&, std::string user_id, std::string seller, SearchCacheDb& cache) {
             return cache.delete_seller_refresh(user_id, seller);
         }},

        // Files.
        {"save_csv_to_downloads", Kind::sync, args(text("content"), text("filename")),
         [](const AppHandle& app, std::string content, std::string filename) {
             // The whole CSV arrives as one string in the payload, and as a sync command this
             // keeps the calling thread busy until the save returns.
             return save_csv_to_downloads(app, content, filename);
         }},

        // Application updates.
        {"check_app_update", Kind::async, args(),
         [](const AppHandle&
                app) { return answer_as(updater::check_app_update(app), record_json<updater::AppUpdateState>); }},
        {"install_app_update", Kind::async, args(),
         [](const AppHandle& app) { return updater::install_app_update(app); }},
    };
    return table;
}

// Names are compared exactly, case included, from the top of the table down. If two entries shared
// a name, the later one could not be reached.
const Command* find_command(std::string_view name) {
    const auto& table = commands();
    auto it = std::ranges::find(table, name, &Command::name);
    // The pointer refers to an entry of the static table, so callers may keep it but do not own
    // it. Null for an unknown name is what makes command_bridge return false.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace gs::bridge
