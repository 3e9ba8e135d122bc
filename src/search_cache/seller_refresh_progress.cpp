/*
 * Turns a refresh position into a JSON object, adding the keys one by one because an ordered
 * object keeps insertion order.
 */
#include "search_cache/seller_refresh_progress.hpp"

#include "base/json.hpp"

namespace gs::search_cache {

base::OrderedJson SellerRefreshProgress::to_json() const {
    base::OrderedJson out = base::OrderedJson::object();
    out["sellerUsername"] = seller_username;
    out["nextPage"] = next_page;
    out["totalPages"] = total_pages;
    out["seenCount"] = seen_count;
    out["startedAt"] = started_at;
    return out;
}

}  // namespace gs::search_cache
