#include "search_cache/seller_refresh_progress.hpp"

namespace gs::search_cache {

json::OrderedJson SellerRefreshProgress::to_json() const {
    json::OrderedJson out = json::OrderedJson::object();
    out["sellerUsername"] = seller_username;
    out["nextPage"] = next_page;
    out["totalPages"] = total_pages;
    out["seenCount"] = seen_count;
    out["startedAt"] = started_at;
    return out;
}

}  // namespace gs::search_cache
