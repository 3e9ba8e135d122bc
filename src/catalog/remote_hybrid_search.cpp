/*
 * Runs a search that takes candidates page by page from the catalog server, looks each one up on
 * Discogs and turns those that pass the filters into cards. start_remote_hybrid_search checks its
 * inputs, creates or reopens the saved search and launches a task, which ends up in RemoteRun::go.
 * There a single position, at_, moves forward candidate by candidate and is written to the saved
 * search after each one, so that a later run can pick it up. Cards are stored before the position
 * that passes them, and the final status is stored before "done" is emitted.
 */
#include "catalog/remote_hybrid_search.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "catalog/remote_candidates.hpp"
#include "credentials/credential_store.hpp"
#include "discogs/discogs_client.hpp"
#include "discogs/release_filter.hpp"
#include "discogs/release_readers.hpp"
#include "catalog/catalog_rows.hpp"
#include "catalog/catalog_search.hpp"
#include "search/run.hpp"
#include "search/search_card.hpp"
#include "search/search_event.hpp"
#include "search/search_id.hpp"

namespace gs::catalog {

namespace {

using base::Json;

constexpr std::string_view kRunIdPrefix = "remote-hybrid-search-";
constexpr std::string_view kSource = "discogs";
constexpr auto kRequestTimeout = std::chrono::seconds(240);
// Two waits allow three fetches of the same page before an expired sign-in ends the run.
constexpr int kSignInWaits = 2;

constexpr std::string_view kCannotPrepare = "No se pudo preparar la busqueda hibrida remota";
constexpr std::string_view kCannotPrepareSession = "No se pudo preparar la sesion de la busqueda hibrida remota";
constexpr std::string_view kCannotReadSession = "No se pudo leer la sesion renovada de la busqueda";
// The pages push a renewed token when they see this notice (web/frontend/lib/nativeTexts.ts).
constexpr std::string_view kSessionRenewalNotice = "Renovando la sesion sin detener la busqueda...";
constexpr int kExpiredStatus = 401;

// `none` stands in for an empty list; otherwise the texts are joined with commas, as in "Rock,
// Jazz".
std::string join(const std::vector<std::string>& texts, std::string_view none) {
    if (texts.empty()) {
        return std::string(none);
    }
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) {
            out += ", ";
        }
        out += text;
    }
    return out;
}

// An absent key gives 0 too, so a saved search without a stored position starts from the
// beginning.
std::int64_t integer_or_zero(const Json& state, std::string_view key) {
    const Json* value = base::member(state, key);
    if (value == nullptr) {
        return 0;
    }
    return base::read_i64(*value).value_or(0);
}

// These keys are the ones read_resume_position looks up; a key renamed on one side only would
// silently resume from 0.
Json position_patch(const RemoteHybridPosition& at) {
    return Json{{"offset", at.offset}, {"in_page", at.in_page}, {"found", at.found}, {"processed", at.processed}};
}

// What one run does between its first status and its "done".
class RemoteRun {
public:
    // Keeps references to all four arguments, so they must outlive the object. The starting
    // position is copied, because the run moves it while the plan stays as it was.
    RemoteRun(const search::Run& run, const RemoteHybridRun& plan, const http::Client& client,
              const CatalogServerClient& server)
        : run_(run), plan_(plan), client_(client), server_(server), at_(plan.start),
          releases_base_(discogs::discogs_api_base(run.app) + "/releases/") {}

    // Each turn of the loop fetches the page at at_.offset, examines its candidates from
    // at_.in_page on, and then steps to the next page. The ways out are a cancel, an error, the
    // result limit, an empty page and a page without has_more. An error is returned without a
    // "done" and without a last record here.
    std::expected<void, std::string> go() {
        status("Consultando candidatos en el catalogo remoto...", 0, 1);
        while (true) {
            if (cancelled()) {
                return stop("aborted", "cancelled");
            }
            // Counted from 1 and used for messages only: offset 0 is batch 1, offset 1000 is batch
            // 3.
            const std::int64_t batch = at_.offset / kRemoteCandidatesPerPage + 1;
            auto page = fetch_page(batch);
            if (!page) {
                // The cancel stops the client's transfers: their failure is no error of the run.
                if (cancelled()) {
                    return stop("aborted", "cancelled");
                }
                return std::unexpected(std::move(page.error()));
            }
            total_ = page->total;
            // An empty page ends the search even when has_more is true; otherwise a server that
            // kept answering so would hold the run in this loop.
            if (page->items.empty()) {
                break;
            }
            // With 500 items and in_page 120, 380 are still to do, and 120 already processed make
            // the message say 500. The size is made signed before the subtraction, and the floor
            // of 0 covers a page that came back shorter than the stored in_page.
            const auto fresh = std::max<std::int64_t>(static_cast<std::int64_t>(page->items.size()) - at_.in_page, 0);
            status("Catalogo remoto \u00b7 lote " + std::to_string(batch) + " recibido (" +
                       std::to_string(at_.processed + fresh) + " de " + std::to_string(total_) +
                       " candidatos); ahora se refrescan detalles con tu token personal.",
                   batch, 0);
            for (std::size_t index = 0; index < page->items.size(); ++index) {
                const auto i = static_cast<std::int64_t>(index);
                if (i < at_.in_page) {
                    continue;  // handled by an earlier run of this saved search
                }
                if (cancelled()) {
                    // Everything before i has been handled, so i is where the next run starts.
                    at_.in_page = i;
                    return stop("aborted", "cancelled");
                }
                auto kept = examine(page->items[index], i, batch);
                if (!kept) {
                    return std::unexpected(std::move(kept.error()));
                }
                // examine returns false both for a rejected candidate and for one cut short by a
                // cancel; this flag tells them apart.
                if (interrupted_) {
                    return stop("aborted", "cancelled");
                }
                // Tested only after a new card, and `found` includes the cards of earlier runs of
                // this saved search: with a limit of 50 and 48 found before, the run stops at its
                // second card. A limit of 0 or less means none.
                if (*kept && plan_.filters.tope_resultados > 0 && at_.found >= plan_.filters.tope_resultados) {
                    return stop("completed", "tope_resultados");
                }
            }
            if (!page->has_more) {
                break;
            }
            // Both parts move before the record, so no mixed position is stored. If the run dies
            // before this record, the stored one still names the old page with in_page at its end,
            // say 500; the next run fetches that page again, skips all of it and arrives here.
            at_.offset += kRemoteCandidatesPerPage;
            at_.in_page = 0;
            if (auto recorded = record("running"); !recorded) {
                return recorded;
            }
        }
        // The offset stays at the last page asked for, so a completed search is stored at the
        // start of that page.
        at_.in_page = 0;
        return stop("completed", "remote_hybrid_complete");
    }

private:
    bool cancelled() const { return search::cancelled(run_.cancel); }
    search::RunCounters counters() const { return {at_.found, at_.processed}; }

    void status(std::string message, std::int64_t page, std::int64_t total_pages) const {
        emit_status(run_.app, run_.id, std::move(message), page, total_pages, counters());
    }

    void progress(std::int64_t batch) const {
        status("Hibrido remoto \u00b7 procesados " + std::to_string(at_.processed) + " de " + std::to_string(total_) +
                   " \u00b7 encontrados " + std::to_string(at_.found),
               batch, 0);
    }

    // The filters go with every position, since an offset only has meaning in the list those
    // filters produce. This also replaces the filters that a resumed search had stored.
    std::expected<void, std::string> record(std::string_view status_value) const {
        Json patch = position_patch(at_);
        patch["filters"] = plan_.filters.serialize_value();
        return plan_.cache->update_progress(plan_.saved_search_id, patch, status_value);
    }

    // Records first and emits afterwards, so whoever reacts to "done" finds the final status
    // already saved. When the record fails, its error is returned and no "done" goes out from
    // here.
    std::expected<void, std::string> stop(std::string_view status_value, std::string_view reason) const {
        if (status_value == "aborted" && search::cancelled(run_.interrupted)) {
            status_value = "running";  // its page or user went away: resumable, as after quitting
        }
        if (auto recorded = record(status_value); !recorded) {
            return recorded;
        }
        search::emit_done(run_.app, run_.id, reason, counters());
        return {};
    }

    // Asked again before every fetch, because the token can be replaced while the run is going.
    // The string is copied out under the lock, which is released on return and so not held during
    // the request.
    std::expected<std::string, std::string> current_token() const {
        if (!run_.session_token) {
            return std::unexpected(std::string(kCannotReadSession));
        }
        auto token = run_.session_token->lock();
        if (!token) {
            return std::unexpected(std::string(kCannotReadSession));
        }
        return **token;
    }

    // The page at the current offset, waiting out an expired sign-in twice
    // for the pages to push a renewed token.
    std::expected<RemoteCatalogPage, std::string> fetch_page(std::int64_t batch) const {
        // Three 401 answers in a row play out as notice, 2 s wait, notice, 4 s wait, then the
        // failure text. Any other failure leaves on the first pass.
        for (int renewal = 0;; ++renewal) {
            auto token = current_token();
            if (!token) {
                return std::unexpected(std::move(token.error()));
            }
            auto page = fetch_remote_catalog_candidates(run_.app, server_, *token, plan_.filters, at_.offset,
                                                        kRemoteCandidatesPerPage);
            if (!page && (renewal >= kSignInWaits || page.error().status != kExpiredStatus)) {
                return std::unexpected(std::move(page.error().text));
            }
            if (page) {
                return std::move(*page);
            }
            // The notice has to come before the sleep: the wait is the time the pages have to push
            // a new token for the next current_token call.
            status(std::string(kSessionRenewalNotice), batch, 0);
            run_.app.sleep(std::chrono::seconds(2 + 2 * renewal));
        }
    }

    // One candidate; true when it became a card.
    std::expected<bool, std::string> examine(const HybridCatalogCandidate& candidate, std::int64_t i,
                                             std::int64_t batch) {
        // Counted up front so that the counters sent with the card and the progress message
        // include this candidate.
        ++at_.processed;
        const std::string release_id = std::to_string(candidate.release_id);
        auto details = discogs::discogs_get_best_effort(run_.app, client_, releases_base_ + release_id,
                                                        plan_.discogs_token, {}, run_.cancel);
        // One release that cannot be fetched does not end the run. It stays counted as processed
        // and the position moves past it, so a resumed run does not try it again.
        if (!details) {
            if (cancelled()) {
                // Cut short by the cancel: the candidate stays the next one to do.
                --at_.processed;
                // in_page is left alone here: the last record, or the skip at the start of the
                // page, already has it at this candidate.
                interrupted_ = true;
                return false;
            }
            status("Hibrido remoto \u00b7 Discogs no devolvio " + release_id + ": " + details.error() +
                       ". Se sigue con el resto.",
                   batch, 0);
            at_.in_page = i + 1;
            if (auto recorded = record("running"); !recorded) {
                return std::unexpected(std::move(recorded.error()));
            }
            return false;
        }
        // A rejected candidate is recorded just like a kept one; otherwise a resumed run would
        // fetch its details again.
        if (!discogs::passes_details(*details, plan_.filters, std::string_view(candidate.thumb))) {
            progress(batch);
            at_.in_page = i + 1;
            if (auto recorded = record("running"); !recorded) {
                return std::unexpected(std::move(recorded.error()));
            }
            return false;
        }
        // The card combines the catalog server's fields with the live Discogs details. An absent
        // year is passed on as null, not as 0.
        const Json hit{{"thumb", candidate.thumb},
                       {"uri", candidate.uri},
                       {"title", candidate.title},
                       {"artist", candidate.artist},
                       {"year", candidate.year ? Json(*candidate.year) : Json(nullptr)},
                       {"country", candidate.country}};
        Json card = search::to_json(discogs::build_card(hit, *details));
        ++at_.found;
        // The card is stored before the position moves past it. A stop between the two makes the
        // next run repeat this candidate, while the reverse order could lose its card for good. It
        // is also stored before it is emitted, so a card on screen is already saved.
        if (auto stored = plan_.cache->save_items_batch(plan_.saved_search_id, {{release_id, true, card}}); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
        at_.in_page = i + 1;
        search::emit_item(run_.app, run_.id, card, counters());
        progress(batch);
        if (auto recorded = record("running"); !recorded) {
            return std::unexpected(std::move(recorded.error()));
        }
        return true;
    }

    const search::Run& run_;
    const RemoteHybridRun& plan_;
    const http::Client& client_;
    const CatalogServerClient& server_;
    // The only copy of the position that moves during the run; every status, record and "done"
    // reads its numbers from here.
    RemoteHybridPosition at_;
    std::int64_t total_ = 0;
    std::string releases_base_;
    bool interrupted_ = false;
};

}  // namespace

RemoteHybridPosition read_resume_position(const Json& resume_state) {
    return {integer_or_zero(resume_state, "offset"), integer_or_zero(resume_state, "in_page"),
            integer_or_zero(resume_state, "found"), integer_or_zero(resume_state, "processed")};
}

// Genres {"Rock"}, no styles and the years 1990 to 1995 give "Rock / Sin estilo / 1990-1995". With
// sin_anyo set, the year range is ignored.
std::string remote_hybrid_label(const search::SearchFilters& filters) {
    std::string years = filters.sin_anyo ? std::string("Sin ano")
                                         : std::to_string(filters.year_start) + "-" + std::to_string(filters.year_end);
    return join(filters.genres, "Sin genero") + " / " + join(filters.styles, "Sin estilo") + " / " + years;
}

std::expected<void, std::string> run_remote_hybrid_search(const search::Run& run, const RemoteHybridRun& plan,
                                                          const http::Client& client,
                                                          const CatalogServerClient& server) {
    return RemoteRun(run, plan, client, server).go();
}

// Whatever can be refused early, the token, the address and the run id, is settled before the
// saved search is touched, so a refusal there leaves no saved search behind.
std::expected<std::string, std::string> start_remote_hybrid_search(
    const framework::AppHandle& app, search::SearchFilters filters, const std::string& user_id,
    const std::string& catalog_api_url, const std::string& auth_token,
    const std::optional<std::string>& resume_search_id, search::SearchRegistry& registry,
    search_cache::SearchCacheDb& cache) {
    auto discogs_token = credentials::get_discogs_token(credentials::secret_store(app), user_id);
    if (!discogs_token) {
        return std::unexpected(std::move(discogs_token.error()));
    }
    // Nothing is created, and nothing sent, for an address that is no http(s).
    auto catalog_base = catalog_server_base(catalog_api_url);
    if (!catalog_base) {
        return std::unexpected(std::move(catalog_base.error()));
    }
    auto run_id = search::make_search_id(app, kRunIdPrefix);
    if (!run_id) {
        return std::unexpected(std::move(run_id.error()));
    }
    auto saved = cache.create_or_resume(user_id, kSource, remote_hybrid_label(filters), resume_search_id);
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }

    // The task goes on after this call returns, so the plan owns its strings and holds the cache
    // through a shared pointer instead of the reference passed in.
    RemoteHybridRun plan{.saved_search_id = std::move(saved->id),
                         .catalog_base = std::move(*catalog_base),
                         .discogs_token = std::move(*discogs_token),
                         .filters = std::move(filters),
                         .cache = framework::held_state(app, cache),
                         .start = read_resume_position(saved->resume_state)};
    Json patch = position_patch(plan.start);
    // A resumed search goes on with its stored filters, not the ones passed in, because its offset
    // counts within the list those produced. The passed filters remain in use only when none are
    // stored or the stored ones cannot be read.
    if (!resume_search_id) {
        patch["filters"] = plan.filters.serialize_value();
    } else if (const Json* stored = base::member(saved->resume_state, "filters")) {
        // The stored filters stay with the stored position until the run
        // records its first position together with its own filters.
        if (auto stored_filters = search::SearchFilters::deserialize(*stored)) {
            plan.filters = std::move(*stored_filters);
        }
    }
    if (auto recorded = cache.update_progress(plan.saved_search_id, patch, "running"); !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }

    // Copied before the plan moves into the task.
    const std::string saved_search_id = plan.saved_search_id;
    // Holds its own cache pointer and id, because the plan is moved away below. A failure to mark
    // the search is dropped: the run is already ending with an error of its own.
    auto on_failure = [cache = plan.cache, saved_search_id] {
        (void)cache->mark_failed(saved_search_id);
    };
    // The last argument moves the plan, and the order in which arguments are evaluated is not
    // fixed, so no other argument may read from it.
    return search::launch_run(
        app, registry, std::move(*run_id),
        {.prefix = kRunIdPrefix,
         .cannot_prepare = kCannotPrepare,
         .session_token = auth_token,
         .cannot_prepare_session = kCannotPrepareSession,
         .on_failure = std::move(on_failure),
         .saved_search_id = saved_search_id},
        [plan = std::move(plan)](const search::Run& run) -> search::RunOutcome {
            // The captured plan is const inside this lambda, so the start is changed on a copy.
            RemoteHybridRun from = plan;
            // The position in the plan was read before the launch, when an earlier run of the same
            // search could still be moving on. Starting from it would repeat candidates that run
            // had finished since.
            if (run.took_over) {
                // The run before this one stored where it got to.
                auto stored = plan.cache->resume_state(plan.saved_search_id);
                if (!stored) {
                    return std::unexpected(std::move(stored.error()));
                }
                from.start = read_resume_position(*stored);
            }
            // One client serves both the catalog server and Discogs, and it is tied to the run's
            // cancel flag, so a cancel also cuts a transfer already under way.
            return discogs::with_discogs_client(
                run.cancel, [&](const http::Client& client) -> search::RunOutcome {
                    auto server = CatalogServerClient::create(client, from.catalog_base);
                    if (!server) {
                        return std::unexpected(std::move(server.error()));
                    }
                    return run_remote_hybrid_search(run, from, client, *server);
                },
                kRequestTimeout);
        });
}

}  // namespace gs::catalog
