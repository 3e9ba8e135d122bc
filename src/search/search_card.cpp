/*
 * Turns a result card into a JSON object, either copying from a card that is only read or moving
 * out of one that is given up. Both public overloads share one template, and the card's value
 * category decides at compile time whether texts and lists are copied or moved. Numbers and flags
 * are copied either way.
 */
#include "search/search_card.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

#include "base/json.hpp"

namespace gs::search {

namespace {

template <class T>
base::Json optional_value(const std::optional<T>& v) {
    return v ? base::Json(*v) : base::Json(nullptr);
}

// Chosen for an expiring optional, such as the condition of a taken card, whose text is then
// moved.
template <class T>
base::Json optional_value(std::optional<T>&& v) {
    return v ? base::Json(std::move(*v)) : base::Json(nullptr);
}

// JSON has no NaN or infinity, so these become null just like an absent value.
base::Json finite_or_null(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? base::Json(*v) : base::Json(nullptr);
}

// A list of texts as an array, its texts moved when the list is taken.
template <class List>
base::Json text_array(List&& list) {
    // Building the array type directly makes an empty list [] instead of null.
    base::Json::array_t out;
    out.reserve(list.size());
    for (auto& text : list) {
        // For a card that is only read, List deduces to an lvalue reference, so this is false and
        // the texts are copied.
        if constexpr (std::is_rvalue_reference_v<List&&>) {
            out.emplace_back(std::move(text));
        } else {
            out.emplace_back(text);
        }
    }
    return base::Json(std::move(out));
}

// The card's object from a card read (`const SearchCard&`) or taken (`SearchCard&&`).
template <class Card>
base::Json card_json(Card&& card) {
    base::Json out = base::Json::object();
    // In the keys' order, so each lands at the end without a search.
    auto& members = out.get_ref<base::Json::object_t&>();
    // The end hint saves the search only while keys are added in ascending order, so put a new key
    // at its sorted place.
    const auto add = [&members](const char* key, base::Json value) {
        members.emplace_hint(members.end(), key, std::move(value));
    };
    // Forwarding the card repeatedly is sound because each use moves out one member only; no text
    // or list may be read again afterwards.
    add("artist", std::forward<Card>(card).artist);
    add("condition", optional_value(std::forward<Card>(card).condition));
    add("country", std::forward<Card>(card).country);
    add("formats", text_array(std::forward<Card>(card).formats));
    add("genres", text_array(std::forward<Card>(card).genres));
    add("has_youtube", card.has_youtube);
    add("have", optional_value(card.have));
    add("listing_id", optional_value(card.listing_id));
    add("lowest_price", finite_or_null(card.lowest_price));
    add("num_for_sale", card.num_for_sale);
    add("rating", finite_or_null(card.rating));
    add("release_id", optional_value(card.release_id));
    add("styles", text_array(std::forward<Card>(card).styles));
    add("thumb", std::forward<Card>(card).thumb);
    add("title", std::forward<Card>(card).title);
    add("unchanged", card.unchanged);
    add("uri", std::forward<Card>(card).uri);
    add("version_count", optional_value(card.version_count));
    add("want", optional_value(card.want));
    add("year", optional_value(card.year));
    return out;
}

}  // namespace

base::Json to_json(const SearchCard& card) { return card_json(card); }

// The named parameter is an lvalue, so without the move the copying form would be chosen.
base::Json to_json(SearchCard&& card) { return card_json(std::move(card)); }

}  // namespace gs::search
