/*
 * Finds the offer that states a release's own price in a page's structured data and reads its
 * price and currency. The search goes from the value's own offers to its "albumRelease" entries
 * and then to those of "inAlbum", stopping at the first offers found. Pointers returned on the way
 * point into the caller's JSON value, so nothing is copied until the offer is read.
 */
#include "bandcamp/album_price.hpp"

#include <charconv>
#include <initializer_list>
#include <string_view>

#include "base/json.hpp"

namespace gs::bandcamp {

namespace {

// A decimal floating-point text as a whole, with an optional leading '+'.
std::optional<double> read_decimal(std::string_view text) {
    // from_chars takes a leading '-' but no '+', so the plus is removed here. A second sign is
    // refused, as "+-5" would otherwise read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "7.50" gives 7.5, while "7.50 EUR" stops at the space and
    // gives none.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Price and currency are read independently, so an unreadable price still leaves the currency
// usable. The price may be a JSON number or a decimal text.
PageOffer read_offer(const base::Json& offers) {
    PageOffer offer;
    if (const base::Json* price = base::member(offers, "price")) {
        if (price->is_number()) {
            offer.price = price->get<double>();
        } else if (price->is_string()) {
            offer.price = read_decimal(price->get_ref<const std::string&>());
        }
    }
    if (const std::string* currency = base::string_member(offers, "priceCurrency")) {
        offer.currency = *currency;
    }
    return offer;
}

const std::string* entry_id(const base::Json& entry) { return base::string_member(entry, "@id"); }

// `id` is `address` followed by "#p" and one or more digits: a physical
// product of that release.
bool is_product_of(std::string_view id, std::string_view address) {
    if (address.empty() || !id.starts_with(address)) {
        return false;
    }
    id.remove_prefix(address.size());
    if (!id.starts_with("#p")) {
        return false;
    }
    id.remove_prefix(2);
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Among `holder`'s "albumRelease" entries: the offers of the entry that is
// one of `addresses` (in their order), else of the first physical product of
// one of them that has offers.
const base::Json* product_offers(const base::Json& holder, std::initializer_list<const std::string*> addresses) {
    const base::Json* entries = base::member(holder, "albumRelease");
    if (entries == nullptr || !entries->is_array()) {
        return nullptr;
    }
    // Exact matches are tried for all addresses before any physical product, so a product listed
    // earlier cannot win over the release's own entry.
    for (const std::string* address : addresses) {
        if (address == nullptr) {
            continue;
        }
        for (const auto& entry : *entries) {
            const std::string* id = entry_id(entry);
            if (id != nullptr && *id == *address) {
                if (const base::Json* offers = base::member(entry, "offers")) {
                    return offers;
                }
            }
        }
    }
    for (const auto& entry : *entries) {
        const std::string* id = entry_id(entry);
        if (id == nullptr) {
            continue;
        }
        for (const std::string* address : addresses) {
            if (address != nullptr && is_product_of(*id, *address)) {
                if (const base::Json* offers = base::member(entry, "offers")) {
                    return offers;
                }
                // This entry has no offers, so another address would not help; the search moves on
                // to the next entry.
                break;
            }
        }
    }
    return nullptr;
}

const base::Json* own_offers(const base::Json& value) {
    if (const base::Json* offers = base::member(value, "offers")) {
        return offers;
    }
    const std::string* own = entry_id(value);
    // The id may be null here, in which case product_offers skips it and finds nothing.
    if (const base::Json* offers = product_offers(value, {own})) {
        return offers;
    }
    if (const base::Json* album = base::member(value, "inAlbum")) {
        return product_offers(*album, {own, entry_id(*album)});
    }
    return nullptr;
}

}  // namespace

std::optional<PageOffer> album_price(const base::Json& value) {
    if (const base::Json* offers = own_offers(value)) {
        return read_offer(*offers);
    }
    return std::nullopt;
}

}  // namespace gs::bandcamp
