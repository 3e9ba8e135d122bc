#pragma once
// Where a seller inventory refresh stands, as the pages resume it.
#include <cstdint>
#include <string>

#include "base/json_fwd.hpp"

namespace gs::search_cache {

struct SellerRefreshProgress {
    std::string seller_username;
    std::int64_t next_page = 1;
    std::int64_t total_pages = 0;
    std::int64_t seen_count = 0;
    std::string started_at;

    // Keys in this order: sellerUsername, nextPage, totalPages, seenCount, startedAt.
    [[nodiscard]] base::OrderedJson to_json() const;
    friend bool operator==(const SellerRefreshProgress&, const SellerRefreshProgress&) = default;
};

}  // namespace gs::search_cache
