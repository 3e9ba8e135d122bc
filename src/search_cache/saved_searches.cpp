// Saved searches and their items: the operations of SearchCacheDb that the
// resumable engines and the recent-searches commands use.
#include <chrono>
#include <utility>

#include "base/uuid.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::search_cache {
namespace {

constexpr std::string_view read_failed = "No se pudo leer la cache de busquedas";
constexpr std::string_view update_failed = "No se pudo actualizar la cache de busquedas";
constexpr std::string_view save_failed = "No se pudo guardar en la cache de busquedas";
constexpr std::string_view open_failed = "No se pudo abrir la cache de busquedas";
constexpr std::string_view delete_failed = "No se pudo borrar la busqueda guardada";
constexpr std::string_view not_found_prefix = "Busqueda guardada no encontrada: ";

// Shallow merge of object into object; any other pairing takes the patch.
base::Json merge_resume_state(base::Json stored, const base::Json& patch) {
    // With stored `{"a":1,"b":{"x":1}}` and patch `{"b":{"y":2}}` the result is
    // `{"a":1,"b":{"y":2}}`: nested objects are replaced whole, not merged. A null value in the
    // patch is stored as null and does not remove the key, while a patch that is itself null
    // replaces the entire state.
    if (!stored.is_object() || !patch.is_object()) {
        return patch;
    }
    for (const auto& [key, value] : patch.items()) {
        stored[key] = value;
    }
    return stored;
}

// Assigns `out` only on success, so a failed column leaves the target as it was.
std::expected<void, std::string> read_text(const Statement& row, int index, std::string& out) {
    auto text = row.column_text(index);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    out = std::move(*text);
    return {};
}

// The columns result_count, favorite, created_at, updated_at, from `first` on.
std::expected<void, std::string> read_counts_and_times(const Statement& row, int first, SavedSearchSummary& out) {
    auto count = row.column_int64(first);
    if (!count) {
        return std::unexpected(std::move(count.error()));
    }
    out.result_count = *count;
    auto favorite = row.column_int64(first + 1);
    if (!favorite) {
        return std::unexpected(std::move(favorite.error()));
    }
    // The flag is stored as an integer; zero is false and any other value is true.
    out.favorite = *favorite != 0;
    if (auto read = read_text(row, first + 2, out.created_at); !read) {
        return read;
    }
    return read_text(row, first + 3, out.updated_at);
}

// The columns id, source, label, status, result_count, favorite, created_at,
// updated_at of the current row.
std::expected<SavedSearchSummary, std::string> read_summary(const Statement& row) {
    SavedSearchSummary summary;
    // The order of these pointers has to follow the first four columns of the SELECT, since each
    // is filled by its index.
    std::string* texts[] = {&summary.id, &summary.source, &summary.label, &summary.status};
    for (int i = 0; i < 4; ++i) {
        if (auto read = read_text(row, i, *texts[i]); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    if (auto read = read_counts_and_times(row, 4, summary); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return summary;
}

// One text column.
auto text_column(int index) {
    // The index is captured by value because the returned reader is used after this function has
    // ended.
    return [index](const Statement& row) { return row.column_text(index); };
}

// One column of stored JSON text, parsed.
auto json_column(int index) {
    // The return type is spelled out because the two returns have different types: an `unexpected`
    // and the parser's own result.
    return [index](const Statement& row) -> std::expected<base::Json, std::string> {
        auto text = row.column_text(index);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return base::parse(*text);
    };
}

// The saved search's row (its id left empty), the stored resume state's text
// in `resume_text`; not found unless it is the user's.
std::expected<SavedSearchSummary, std::string> read_head(Connection& db, std::string_view search_id,
                                                         std::string_view user_id, std::string& resume_text) {
    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether a row matched. Matching on both id and user means that another user's search looks
    // the same as one that does not exist.
    auto head = db.first_row(
        "SELECT source, label, status, resume_state, result_count, favorite, created_at, updated_at "
        "FROM saved_searches WHERE id = ?1 AND user_id = ?2",
        [&](const Statement& row) -> std::expected<SavedSearchSummary, std::string> {
            SavedSearchSummary stored;
            // The fourth text column is the resume state, which the summary has no field for, so
            // it goes to the caller's string. Four texts still come first, which is why the counts
            // and times start at column 4 here as in `read_summary`.
            std::string* texts[] = {&stored.source, &stored.label, &stored.status, &resume_text};
            for (int i = 0; i < 4; ++i) {
                if (auto read = read_text(row, i, *texts[i]); !read) {
                    return std::unexpected(std::move(read.error()));
                }
            }
            if (auto read = read_counts_and_times(row, 4, stored); !read) {
                return std::unexpected(std::move(read.error()));
            }
            return stored;
        },
        search_id, user_id);
    // A failed query and an absent row both get the not-found prefix; the text after it is the
    // query's error or `no_rows_text`.
    if (!head || !*head) {
        return std::unexpected(std::string(not_found_prefix) + (head ? std::string(no_rows_text) : head.error()));
    }
    return std::move(**head);
}

}  // namespace

// Inserts a new row on every successful call and never reuses an existing search. Before that it
// makes room by deleting at most one non-favourite search of the same user and source.
std::expected<std::string, std::string> SearchCacheDb::open_or_create_search(std::string_view user_id,
                                                                             std::string_view source,
                                                                             std::string_view label) {
    return locked(open_failed, [&](Connection& db) -> std::expected<std::string, std::string> {
        auto kept = db.query_int64(
            "SELECT COUNT(*) FROM saved_searches WHERE user_id = ?1 AND source = ?2 AND favorite = 0", user_id, source);
        if (!kept) {
            return std::unexpected(std::move(kept.error()));
        }
        // With three non-favourites stored, one is deleted and one inserted, so three remain. With
        // two or fewer nothing is deleted. Favourites are neither counted nor deleted.
        if (*kept > 2) {
            // The oldest non-favourite goes, whatever its status: a run cut
            // short by quitting stays "running" for good. Spared are the
            // searches a run of this process is writing, and the running ones
            // recently updated, which another copy of the program may be
            // writing (a clock set back keeps nothing spared past the limit).
            base::Json live = base::Json::array();
            // The ids travel as one JSON array in a single parameter, so the SQL stays the same
            // however many there are. With no live searches the array is `[]`, and `NOT IN` over
            // an empty list excludes nothing.
            for (const auto& id : live_searches_) {
                live.push_back(id);
            }
            const std::int64_t now = now_millis();
            const std::int64_t limit =
                std::chrono::duration_cast<std::chrono::milliseconds>(running_search_quiet_limit).count();
            // When every candidate is spared the inner SELECT gives NULL, and `id = NULL` matches
            // no row. Nothing is deleted then, so the number of non-favourites can go beyond
            // three.
            auto pruned = db.write(
                "DELETE FROM saved_searches WHERE id = (SELECT id FROM saved_searches "
                "WHERE user_id = ?1 AND source = ?2 AND favorite = 0 "
                "AND id NOT IN (SELECT value FROM json_each(?3)) "
                "AND NOT (status = 'running' AND CAST(updated_at AS INTEGER) BETWEEN ?4 AND ?5) "
                "ORDER BY updated_at ASC LIMIT 1)",
                user_id, source, base::dump(live), now - limit, now + limit);
            if (!pruned) {
                return std::unexpected(std::move(pruned.error()));
            }
        }
        std::string id = base::uuid_v4();
        // Taken once and bound to both time columns through `?5`, so a new search starts with
        // equal creation and update times.
        const std::string now = now_iso();
        auto inserted = db.write(
            "INSERT INTO saved_searches (id, user_id, source, label, status, resume_state, result_count, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'running', '{}', 0, ?5, ?5)",
            id, user_id, source, label, now);
        if (!inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
        // Marked live only after the row exists, so a failed insert leaves no stray id behind.
        // From here on, pruning by this object passes over the search until `set_live` takes the
        // id out.
        live_searches_.insert(id);
        return id;
    });
}

// Reads the stored state, merges the patch into it and writes the whole text back, all inside one
// `locked` call so that both steps work on the same connection access. An empty object as patch
// keeps a stored object's keys and just refreshes the status, count and time.
std::expected<void, std::string> SearchCacheDb::update_progress(std::string_view search_id, const base::Json& patch,
                                                                std::string_view status) {
    return locked(update_failed, [&](Connection& db) -> std::expected<void, std::string> {
        auto stored_text =
            db.first_row("SELECT resume_state FROM saved_searches WHERE id = ?1", text_column(0), search_id);
        if (!stored_text) {
            return std::unexpected(std::move(stored_text.error()));
        }
        // The query worked but no search has this id; that is an error here, because there is no
        // row to update.
        if (!*stored_text) {
            return std::unexpected(std::string(no_rows_text));
        }
        // Unreadable stored state is replaced rather than blocking the run.
        auto stored = base::parse(**stored_text);
        base::Json merged = merge_resume_state(stored ? std::move(*stored) : base::Json::object(), patch);
        const std::string merged_text = base::dump(merged);

        // The result count is taken from the items table rather than added up by the caller, so
        // keys ignored as duplicates do not inflate it: a batch of ten with three keys already
        // stored raises it by seven. Items still waiting for their detail are included. A batch
        // has to be saved before this call to be counted.
        auto count = db.query_int64("SELECT COUNT(*) FROM saved_search_items WHERE search_id = ?1", search_id);
        if (!count) {
            return std::unexpected(std::move(count.error()));
        }
        auto written = db.write(
            "UPDATE saved_searches SET resume_state = ?1, status = ?2, result_count = ?3, updated_at = ?4 "
            "WHERE id = ?5",
            merged_text, status, *count, now_iso(), search_id);
        // The live mark follows the status only once the row has been written. Any status other
        // than "running" ends the protection from pruning, so a run that is still writing must
        // keep passing "running".
        if (written) {
            set_live(search_id, status == "running");
        }
        return written;
    });
}

std::expected<void, std::string> SearchCacheDb::save_items_batch(std::string_view search_id,
                                                                 const std::vector<CacheItem>& items) {
    // An empty batch succeeds without touching the database, even if the search does not exist.
    if (items.empty()) {
        return {};
    }
    return locked(save_failed, [&](Connection& db) {
        // The starting position and the inserts share one transaction, since the positions handed
        // out below depend on the maximum read here.
        return db.transaction([&]() -> std::expected<void, std::string> {
            // With no items MAX is NULL, so COALESCE gives -1 and the first position is 0. With a
            // highest position of 6 the batch starts at 7; if the second of three items is a
            // duplicate, the stored ones get 7 and 9.
            auto base = db.query_int64(
                "SELECT COALESCE(MAX(position), -1) + 1 FROM saved_search_items WHERE search_id = ?1", search_id);
            if (!base) {
                return std::unexpected(std::move(base.error()));
            }
            // Prepared once and reused for each item. OR IGNORE lets a repeated key pass without
            // an error, and the payload and detail flag already stored stay as they are, so saving
            // a batch again does not undo finished details.
            auto insert = db.prepare(
                "INSERT OR IGNORE INTO saved_search_items (search_id, item_key, position, detail_fetched, payload) "
                "VALUES (?1, ?2, ?3, ?4, ?5)");
            if (!insert) {
                return std::unexpected(std::move(insert.error()));
            }
            // A key already stored keeps its place; the position still
            // advances, leaving a gap.
            std::int64_t position = *base;
            for (const auto& item : items) {
                // Kept in a named string so that the text is still there when the statement runs,
                // whether or not `bind` copies it.
                const std::string payload = base::dump(item.payload);
                if (auto bound = insert->bind(search_id, item.key, position, item.detail_fetched, payload); !bound) {
                    return bound;
                }
                if (auto done = insert->run(); !done) {
                    return done;
                }
                // SQLite does not accept new bindings on a statement that has been stepped and not
                // reset, so this must come before the next item's `bind`.
                insert->reset();
                ++position;
            }
            return {};
        });
    });
}

// Replaces the item's whole payload and sets its flag in one UPDATE, which moves it from
// `pending_detail_items` to the results of `load`. Its position stays, so finishing items out of
// order does not reorder them. The search's own row, with its count and update time, is not
// touched here.
std::expected<void, std::string> SearchCacheDb::mark_detail_fetched(std::string_view search_id,
                                                                    std::string_view item_key,
                                                                    const base::Json& payload) {
    return locked(update_failed, [&](Connection& db) -> std::expected<void, std::string> {
        const std::string payload_text = base::dump(payload);
        auto changed = db.run(
            "UPDATE saved_search_items SET detail_fetched = 1, payload = ?1 WHERE search_id = ?2 AND item_key = ?3",
            payload_text, search_id, item_key);
        if (!changed) {
            return std::unexpected(std::move(changed.error()));
        }
        // An UPDATE that matches nothing is not an SQL error, so the number of changed rows is
        // checked to report an unknown search or key. Marking the same item twice still matches
        // its row and succeeds.
        if (*changed == 0) {
            return std::unexpected("No se encontro el item " + std::string(item_key) + " en la busqueda " +
                                   std::string(search_id) + " para marcarlo como completado");
        }
        return {};
    });
}

std::expected<std::int64_t, std::string> SearchCacheDb::count_detail_fetched(std::string_view search_id) {
    return locked(read_failed, [&](Connection& db) {
        // COUNT gives a row even when nothing matches, so an unknown search yields 0 and not an
        // error.
        return db.query_int64("SELECT COUNT(*) FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 1",
                              search_id);
    });
}

std::expected<std::vector<PendingItem>, std::string> SearchCacheDb::pending_detail_items(std::string_view search_id) {
    return locked(read_failed, [&](Connection& db) {
        // Ordered by position, so a resumed run takes up the missing details in the order in which
        // the items were saved.
        return db.all_rows(
            "SELECT item_key, payload FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 0 "
            "ORDER BY position",
            [](const Statement& row) -> std::expected<PendingItem, std::string> {
                auto key = row.column_text(0);
                if (!key) {
                    return std::unexpected(std::move(key.error()));
                }
                // `json_column` makes a reader for column 1, which is applied to this row at once;
                // a payload that does not parse gives an error instead of an item.
                auto payload = json_column(1)(row);
                if (!payload) {
                    return std::unexpected(std::move(payload.error()));
                }
                return PendingItem{std::move(*key), std::move(*payload)};
            },
            search_id);
    });
}

// Gives a run its search id and starting state. Without a resume id it creates a search and
// returns a null state; with one it reopens the stored search, and the source and label passed in
// are not used.
std::expected<RunSearch, std::string> SearchCacheDb::create_or_resume(std::string_view user_id,
                                                                     std::string_view source, std::string_view label,
                                                                     const std::optional<std::string>& resume_id) {
    if (!resume_id) {
        auto created = open_or_create_search(user_id, source, label);
        if (!created) {
            return std::unexpected(std::move(created.error()));
        }
        return RunSearch{std::move(*created), base::Json()};
    }
    // This also checks that the search belongs to the user, which the UPDATE below relies on
    // because it filters by id alone. `load` parses the resume state and the finished items too,
    // so unreadable JSON in either stops the search from being reopened.
    auto saved = load(*resume_id, user_id);
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    auto reopened = locked(update_failed, [&](Connection& db) -> std::expected<void, std::string> {
        auto written = db.write("UPDATE saved_searches SET status = 'running', updated_at = ?1 WHERE id = ?2",
                                now_iso(), *resume_id);
        // Marked live once the row says "running", so that creating another search does not prune
        // the one being resumed.
        if (written) {
            set_live(*resume_id, true);
        }
        return written;
    });
    if (!reopened) {
        return std::unexpected(std::move(reopened.error()));
    }
    return RunSearch{*resume_id, std::move(saved->resume_state)};
}

// Returns the search with its finished items only, while the result count covers all items at the
// last progress update. A search with ten items saved and four finished can thus have a count of
// 10 and four entries.
std::expected<SavedSearchDetail, std::string> SearchCacheDb::load(std::string_view search_id,
                                                                  std::string_view user_id) {
    return locked(read_failed, [&](Connection& db) -> std::expected<SavedSearchDetail, std::string> {
        std::string resume_text;
        auto head = read_head(db, search_id, user_id, resume_text);
        if (!head) {
            return std::unexpected(std::move(head.error()));
        }
        auto items = db.all_rows(
            "SELECT payload FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 1 ORDER BY position",
            json_column(0), search_id);
        if (!items) {
            return std::unexpected(std::move(items.error()));
        }
        // Unlike `resume_state`, which falls back to an empty object, an unparsable state is an
        // error here.
        auto resume = base::parse(resume_text);
        if (!resume) {
            return std::unexpected(std::move(resume.error()));
        }
        auto& stored = *head;
        // The values are matched to the fields by position, so they must stay in the order in
        // which the struct declares them. The id comes from the argument because `read_head`
        // leaves it empty.
        return SavedSearchDetail{std::string(search_id),   std::move(stored.source),     std::move(stored.label),
                                 std::move(stored.status), std::move(*resume),           stored.result_count,
                                 stored.favorite,          std::move(stored.created_at), std::move(stored.updated_at),
                                 std::move(*items)};
    });
}

std::expected<std::string, std::string> SearchCacheDb::load_text(std::string_view search_id, std::string_view user_id) {
    // No range means all finished items, and the text then has no `nextFrom` member.
    return load_items_text(search_id, user_id, std::nullopt);
}

std::expected<std::string, std::string> SearchCacheDb::load_part_text(std::string_view search_id,
                                                                      std::string_view user_id, std::int64_t from,
                                                                      std::int64_t limit) {
    // `from` is a stored position, and positions start at 0. A limit of 0 would return no items
    // and never move `nextFrom` on, and SQLite treats a negative LIMIT as no limit at all, so both
    // are refused.
    if (from < 0 || limit < 1) {
        return std::unexpected("Parte no valida de la busqueda guardada: desde " + std::to_string(from) + ", " +
                               std::to_string(limit) + " elementos");
    }
    return load_items_text(search_id, user_id, ItemRange{from, limit});
}

// Builds the JSON text directly from the stored texts, without turning the payloads into JSON
// values and back. Both `load_text` and `load_part_text` end up here.
std::expected<std::string, std::string> SearchCacheDb::load_items_text(std::string_view search_id,
                                                                       std::string_view user_id,
                                                                       std::optional<ItemRange> range) {
    return locked(read_failed, [&](Connection& db) -> std::expected<std::string, std::string> {
        std::string resume_text;
        auto head = read_head(db, search_id, user_id, resume_text);
        if (!head) {
            return std::unexpected(std::move(head.error()));
        }
        std::string items = "[";
        // A part starts at a stored place, not after a count of items: an item
        // fetched meanwhile at an earlier place does not shift the next part.
        constexpr std::string_view fetched_items =
            "SELECT payload, position FROM saved_search_items WHERE search_id = ?1 AND detail_fetched = 1";
        // The two forms differ in their bound values: the range adds `?2` and `?3`, which the full
        // query does not have. Both sort by position, which `next_from` below depends on.
        auto statement =
            range ? db.prepared(std::string(fetched_items) + " AND position >= ?2 ORDER BY position LIMIT ?3",
                                search_id, range->from, range->limit)
                  : db.prepared(std::string(fetched_items) + " ORDER BY position", search_id);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        // Starts at the requested place so that an empty part returns it unchanged. With finished
        // items at 0, 1, 3 and 4, a part from 0 with limit 3 holds 0, 1 and 3 and gives 4; the
        // part from 4 gives 5, and the part from 5 is empty and gives 5 again.
        std::int64_t next_from = range ? range->from : 0;
        for (;;) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                break;
            }
            auto payload = statement->column_text(0);
            if (!payload) {
                return std::unexpected(std::move(payload.error()));
            }
            // The payload is copied into the output as it is, so one malformed text would break
            // the whole document; it is checked first and the load fails instead.
            if (auto checked = base::check_parses(*payload); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
            auto position = statement->column_int64(1);
            if (!position) {
                return std::unexpected(std::move(position.error()));
            }
            next_from = *position + 1;
            // `items` starts as the bracket alone, so a size above one means a payload was already
            // added.
            if (items.size() > 1) {
                items += ',';
            }
            items += *payload;
        }
        items += ']';
        // The resume state is pasted in unparsed as well and needs the same check as the payloads.
        if (auto checked = base::check_parses(resume_text); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        auto& stored = *head;
        // `read_head` leaves the id empty, so it must be filled in before the names are written.
        stored.id = std::string(search_id);
        std::string out;
        // Leaves the object open after `status`, so that `resumeState` can go before the counts
        // and times. This keeps the key order of `SavedSearchDetail::to_json`, with `nextFrom`
        // added last for a part.
        append_json_names(out, stored);
        out += ",\"resumeState\":";
        out += resume_text;
        append_json_counts_and_times(out, stored);
        out += ",\"items\":";
        out += items;
        if (range) {
            out += ",\"nextFrom\":";
            out += std::to_string(next_from);
        }
        out += '}';
        return out;
    });
}

std::expected<std::vector<SavedSearchSummary>, std::string> SearchCacheDb::list_recent(std::string_view user_id,
                                                                                       std::string_view source) {
    return locked(read_failed, [&](Connection& db) {
        return db.all_rows(
            "SELECT id, source, label, status, result_count, favorite, created_at, updated_at FROM saved_searches "
            "WHERE user_id = ?1 AND source = ?2 ORDER BY favorite DESC, updated_at DESC",
            read_summary, user_id, source);
    });
}

std::expected<std::optional<std::string>, std::string> SearchCacheDb::find_running(std::string_view user_id,
                                                                                   std::string_view source) {
    return locked(read_failed, [&](Connection& db) {
        // Goes by the stored status and not by `live_searches_`, so a run cut short in an earlier
        // session is found too. If several are running the latest updated one is returned; if
        // there is none the optional is empty, which is not an error.
        return db.first_row(
            "SELECT id FROM saved_searches WHERE user_id = ?1 AND source = ?2 AND status = 'running' "
            "ORDER BY updated_at DESC LIMIT 1",
            text_column(0), user_id, source);
    });
}

std::expected<base::Json, std::string> SearchCacheDb::resume_state(std::string_view search_id) {
    return locked(read_failed, [&](Connection& db) -> std::expected<base::Json, std::string> {
        auto stored_text =
            db.first_row("SELECT resume_state FROM saved_searches WHERE id = ?1", text_column(0), search_id);
        if (!stored_text) {
            return std::unexpected(std::move(stored_text.error()));
        }
        if (!*stored_text) {
            return std::unexpected(std::string(no_rows_text));
        }
        auto stored = base::parse(**stored_text);
        // Text that does not parse, or that holds something other than an object, is returned as
        // an empty object, so a caller can look up keys without checking the type. Only a failed
        // query or an absent row is an error.
        return stored && stored->is_object() ? std::move(*stored) : base::Json::object();
    });
}

std::expected<void, std::string> SearchCacheDb::set_favorite(std::string_view search_id, std::string_view user_id,
                                                             bool favorite) {
    return locked(update_failed, [&](Connection& db) -> std::expected<void, std::string> {
        // The update time is left alone, so a change of favourite does not make the search look
        // recently used. A favourite drops out of both the count and the candidates for pruning in
        // `open_or_create_search`, and comes back into them when the flag is cleared.
        return db.write("UPDATE saved_searches SET favorite = ?1 WHERE id = ?2 AND user_id = ?3", favorite, search_id,
                        user_id);
    });
}

std::expected<void, std::string> SearchCacheDb::mark_failed(std::string_view search_id) {
    return locked(update_failed, [&](Connection& db) -> std::expected<void, std::string> {
        // Cleared before the write, unlike in `update_progress`, so the search stops counting as
        // live even if the status cannot be stored.
        set_live(search_id, false);
        return db.write("UPDATE saved_searches SET status = 'failed', updated_at = ?1 WHERE id = ?2", now_iso(),
                        search_id);
    });
}

std::expected<void, std::string> SearchCacheDb::delete_(std::string_view search_id, std::string_view user_id) {
    return locked(delete_failed, [&](Connection& db) -> std::expected<void, std::string> {
        auto deleted = db.write("DELETE FROM saved_searches WHERE id = ?1 AND user_id = ?2", search_id, user_id);
        // The live mark is dropped only after the DELETE went through; if the statement fails, the
        // id stays protected from pruning.
        if (deleted) {
            set_live(search_id, false);
        }
        return deleted;
    });
}

// Called inside `locked` by the operations above, which matters because the set is shared by them.
// Repeating a call is harmless: adding an id already present changes nothing, and removing an
// absent one is skipped.
void SearchCacheDb::set_live(std::string_view search_id, bool live) {
    if (live) {
        live_searches_.emplace(search_id);
    } else if (auto found = live_searches_.find(search_id); found != live_searches_.end()) {
        live_searches_.erase(found);
    }
}

}  // namespace gs::search_cache
