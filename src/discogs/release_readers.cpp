/*
 * Reads the loosely typed JSON of releases and search hits into the plain values used by the
 * filter and the result cards. Values of an unexpected type read as absent and do not raise
 * errors; numbers may also arrive as text, which counts only when the whole text is a number.
 * build_card ties the readers together, taking most fields from the release's details and falling
 * back on the hit for some of them. The functions keep no state, and the returned texts are
 * copies.
 */
#include "discogs/release_readers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode.hpp"
#include "discogs/release_filter.hpp"

namespace gs::discogs {

namespace {

using base::Json;
using base::member;

using base::string_member;

// The first text found wins even if it is empty; only an absent or non-text member leads to the
// second holder.
std::string text_or(const Json& first, const Json& second, std::string_view key) {
    if (const auto* text = string_member(first, key)) {
        return *text;
    }
    if (const auto* text = string_member(second, key)) {
        return *text;
    }
    return {};
}

// Normalizes in the same way as normalize_set, so the format sets built with it can be compared
// directly with normalized filter entries.
void insert_normalized(std::unordered_set<std::string>& set, std::string_view text) {
    auto normalized = base::to_lower(base::trim(text));
    if (!normalized.empty()) {
        set.insert(std::move(normalized));
    }
}

// False for an empty text, which is how the parsers turn away a lone sign or an exponent without
// digits.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole text in the float grammar: sign, digits with an optional point
// (a digit on at least one side), optional exponent; or inf, infinity, nan.
std::optional<double> parse_float_text(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    // The sign is taken off by hand because from_chars accepts no leading plus. It is put back on
    // the result at the end.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (base::equal_ignoring_ascii_case(rest, "inf") || base::equal_ignoring_ascii_case(rest, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (base::equal_ignoring_ascii_case(rest, "nan")) {
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    }
    // For "1.5e3" the mantissa is "1.5", the whole part "1" and the fraction "5". Without an
    // exponent, e is npos and substr takes the entire rest.
    const auto e = rest.find_first_of("eE");
    const std::string_view mantissa = rest.substr(0, e);
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    // The missing point needs its own case: npos + 1 wraps to 0 and would make the whole mantissa
    // the fraction.
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    // Lets "5." and ".5" through and stops ".", "1.2.3" and an empty text. It also stops "+-5",
    // whose second sign from_chars would accept.
    if ((!whole.empty() && !all_digits(whole)) || (!fraction.empty() && !all_digits(fraction)) ||
        (whole.empty() && fraction.empty())) {
        return std::nullopt;
    }
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = rest.substr(e + 1);
        bool exp_negative = false;
        if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
            exp_negative = exp.front() == '-';
            exp.remove_prefix(1);
        }
        if (!all_digits(exp)) {
            return std::nullopt;
        }
        // The text is known to be digits, so the only failure left is a number too large for 64
        // bits. Half the maximum stands in for it, leaving room to negate it and to add the
        // magnitude below without overflow.
        if (std::from_chars(exp.data(), exp.data() + exp.size(), exponent).ec != std::errc{}) {
            exponent = std::numeric_limits<std::int64_t>::max() / 2;
        }
        exponent = exp_negative ? -exponent : exponent;
    }
    double value = 0.0;
    // from_chars reads the exponent itself; the one parsed above serves only to settle an
    // out-of-range result.
    const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large reads as an infinity, too small as zero: judge by where
        // the first significant digit stands.
        std::int64_t magnitude = 0;
        // In "1e400" the whole part gives magnitude 1, and 1 + 400 is above 0, so the result is
        // infinity. In "0.001e-400" two zeros precede the first significant digit of the fraction,
        // giving -2, and -2 - 400 makes it 0.
        if (auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
            magnitude = static_cast<std::int64_t>(whole.size() - first);
        } else if (auto frac = fraction.find_first_not_of('0'); frac != std::string_view::npos) {
            magnitude = -static_cast<std::int64_t>(frac);
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc{} || res.ptr != rest.data() + rest.size()) {
        return std::nullopt;
    }
    // Applying the sign last covers the out-of-range results too: "-1e400" becomes negative
    // infinity.
    return sign * value;
}

// A whole text of one optional sign and ASCII digits, in the i64 range.
std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Blanks are not trimmed and a point is not accepted, so " 5" and "3.0" give no number.
    if (!all_digits(digits)) {
        return std::nullopt;
    }
    // Read as unsigned so that the magnitude of the lowest i64, one more than the highest, still
    // fits.
    std::uint64_t magnitude = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc{}) {
        return std::nullopt;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) {
            return std::nullopt;
        }
        // For "-9223372036854775808" the magnitude does not fit a positive i64, so it cannot be
        // cast and then negated; the minimum is returned directly. One step lower was already
        // refused above.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

constexpr std::string_view kTitleSeparator = " - ";

// The names of "artists" as Discogs shows them: each name, then its "join"
// ("A & B", "A, B", "A Feat. B"). None when no entry has a text name.
std::optional<std::string> joined_artists(const Json& release) {
    const Json* artists = member(release, "artists");
    if (artists == nullptr || !artists->is_array()) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    std::string_view joint;  // the join of the name before
    for (const auto& entry : *artists) {
        const auto* name = string_member(entry, "name");
        // A nameless entry is skipped before its join is read, so the earlier join stays in force:
        // "A" with "&", a nameless entry, then "B" gives "A & B".
        if (name == nullptr) {
            continue;
        }
        if (!out) {
            out.emplace();
        } else if (joint.empty()) {
            *out += ' ';
        } else if (joint == ",") {
            *out += ", ";
        } else {
            *out += ' ';
            *out += joint;
            *out += ' ';
        }
        *out += *name;
        // Kept for the next name, so the last name's join is never written. "A" with ",", "B" with
        // "Feat." and then "C" give "A, B Feat. C".
        const auto* join = string_member(entry, "join");
        joint = join != nullptr ? base::trim(*join) : std::string_view{};
    }
    return out;
}

// A search hit's "title" holds "Artist - Title"; the hits built here for
// catalog and seller candidates carry "artist" and a bare "title".
bool titled_with_artist(const Json& hit) { return string_member(hit, "artist") == nullptr; }

// The hit is asked only when the release has no readable count; a 0 in the release is a count and
// stays. With neither readable the answer is 0.
std::int64_t community_count(const Json& release, const Json& hit, const char* key) {
    if (auto count = value_as_i64(member(release, {"community", key}))) {
        return *count;
    }
    return value_as_i64(member(hit, {"community", key})).value_or(0);
}

}  // namespace

search::SearchCard build_card(const Json& hit, const Json& release) {
    search::SearchCard card;
    const auto* hit_title = string_member(hit, "title");
    // Splits at the first separator: "A - B - C" gives artist "A" and title "B - C". A hit with
    // its own "artist" is not split, so a bare title containing " - " stays whole.
    const auto split_at = hit_title != nullptr && titled_with_artist(hit) ? hit_title->find(kTitleSeparator)
                                                                           : std::string::npos;
    if (const auto* title = string_member(release, "title")) {
        card.title = *title;
    } else if (split_at != std::string::npos) {
        card.title = hit_title->substr(split_at + kTitleSeparator.size());
    } else if (hit_title != nullptr) {
        card.title = *hit_title;
    }
    // From best to last: the release's sort text, its joined names, the hit's "artist", then the
    // front of the hit's title. The last two exclude each other, since split_at is only set for
    // hits without an "artist" text.
    if (const auto* sort = string_member(release, "artists_sort")) {
        card.artist = *sort;
    } else if (auto joined = joined_artists(release)) {
        card.artist = std::move(*joined);
    } else if (const auto* artist = string_member(hit, "artist")) {
        card.artist = *artist;
    } else if (split_at != std::string::npos) {
        card.artist = hit_title->substr(0, split_at);
    }
    // Taken over as it stands, so a year of 0 reaches the card although passes_details treats it
    // as absent.
    card.year = value_as_i64(member(release, "year"));
    card.have = community_count(release, hit, "have");
    card.want = community_count(release, hit, "want");
    card.genres = string_array(member(release, "genres"));
    card.styles = string_array(member(release, "styles"));
    const auto formats = extract_formats(release);
    card.formats.assign(formats.begin(), formats.end());
    // The set has no fixed order; sorting gives the same formats in the same order on each card.
    std::sort(card.formats.begin(), card.formats.end());
    if (const auto* country = string_member(release, "country")) {
        card.country = *country;
    }
    const Json* videos = member(release, "videos");
    card.has_youtube = videos != nullptr && videos->is_array() && !videos->empty();
    auto for_sale = value_as_i64(member(release, "num_for_sale"));
    // A release that says 0 copies is believed; the hit's number is used only when the release has
    // no readable one.
    card.num_for_sale = for_sale ? *for_sale : value_as_i64(member(hit, "num_for_sale")).value_or(0);
    card.lowest_price = value_as_f64(member(release, "lowest_price"));
    // Left empty when neither side has a readable price, so an unknown price stays distinct from a
    // price of 0.
    if (!card.lowest_price) {
        card.lowest_price = value_as_f64(member(hit, "lowest_price"));
    }
    card.rating = extract_rating(release);
    card.uri = text_or(release, hit, "uri");
    // The hit's thumbnail comes second and must pass the same placeholder test; if both fail, the
    // card's thumb is not set.
    if (auto thumb = extract_thumb(release)) {
        card.thumb = std::move(*thumb);
    } else if (const auto* fallback = string_member(hit, "thumb");
               fallback != nullptr && is_real_release_image_url(*fallback)) {
        card.thumb = *fallback;
    }
    // These two ids and the condition are read from the hit alone, with no fallback on the
    // release.
    card.listing_id = value_as_i64(member(hit, "listing_id"));
    card.release_id = value_as_i64(member(hit, "release_id"));
    if (const auto* condition = string_member(hit, "condition")) {
        card.condition = *condition;
    }
    card.version_count = value_as_i64(member(release, "version_count"));
    card.unchanged = false;
    return card;
}

std::optional<std::string> extract_thumb(const Json& release) {
    // Gives a pointer into the holder's own text, or null both for an absent text and for a
    // placeholder, so the loops below simply move on to the next candidate.
    const auto real = [](const Json& holder, std::string_view key) -> const std::string* {
        const auto* text = string_member(holder, key);
        return text != nullptr && is_real_release_image_url(*text) ? text : nullptr;
    };
    // The first real address wins: with a "spacer.gif" as "thumb" and a real "cover_image", the
    // latter is returned, and "images" is searched only when both fail.
    for (auto key : {"thumb", "cover_image"}) {
        if (const auto* url = real(release, key)) {
            return *url;
        }
    }
    if (const Json* images = member(release, "images"); images != nullptr && images->is_array()) {
        for (const auto& image : *images) {
            // Both keys of one image are tried before the next image, so an earlier image's "uri"
            // beats a later one's "uri150".
            for (auto key : {"uri150", "uri"}) {
                if (const auto* url = real(image, key)) {
                    return *url;
                }
            }
        }
    }
    return std::nullopt;
}

bool is_real_release_image_url(std::string_view url) {
    static constexpr std::array<std::string_view, 8> kPlaceholders{
        "spacer.gif",    "placeholder",   "no-image",        "no_image",
        "image-missing", "image_missing", "default-release", "default_release",
    };
    const std::string_view trimmed = base::trim(url);
    if (trimmed.empty()) {
        return false;
    }
    // The placeholder parts are lower-case ASCII, so ASCII lowering is enough to find them
    // whatever their case, and they may stand anywhere in the address: "/img/Spacer.GIF" is
    // refused.
    const std::string lower = base::to_ascii_lower(trimmed);
    return std::none_of(kPlaceholders.begin(), kPlaceholders.end(),
                        [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

// Name, descriptions and free text go into one flat set: "Vinyl" with "LP" and the text "White
// Label" gives vinyl, lp and white label. Each text stays one entry, so "Red, White Label" does
// not match a lookup for "white label".
std::unordered_set<std::string> extract_formats(const Json& release) {
    std::unordered_set<std::string> formats;
    const Json* entries = member(release, "formats");
    if (entries == nullptr || !entries->is_array()) {
        return formats;
    }
    for (const auto& entry : *entries) {
        if (const auto* name = string_member(entry, "name")) {
            insert_normalized(formats, *name);
        }
        for (const auto& description : string_array(member(entry, "descriptions"))) {
            insert_normalized(formats, description);
        }
        if (const auto* text = string_member(entry, "text")) {
            insert_normalized(formats, *text);
        }
    }
    return formats;
}

std::vector<std::string> string_array(const Json* value) {
    std::vector<std::string> out;
    // Null is accepted, so the result of member() can be passed straight in; an absent list and a
    // non-array both read as empty.
    if (value == nullptr || !value->is_array()) {
        return out;
    }
    for (const auto& element : *value) {
        if (element.is_string()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

std::optional<std::int64_t> value_as_i64(const Json& value) {
    // Must come before the integer test, which is also true for unsigned values:
    // 9223372036854775808 would otherwise be read as a signed number it does not fit.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;  // as for its text form
        }
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        return parse_integer_text(value.get_ref<const std::string&>());
    }
    // Floating-point numbers end here as well, so 3.0 gives no integer.
    return std::nullopt;
}

std::optional<std::int64_t> value_as_i64(const Json* value) {
    // Lets callers chain member() without a null test of their own; an absent member reads as no
    // value.
    return value != nullptr ? value_as_i64(*value) : std::nullopt;
}

std::optional<double> value_as_f64(const Json& value) {
    if (value.is_number_unsigned()) {
        // Integers above 2^53 may be rounded, as a double cannot hold them all exactly.
        return static_cast<double>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<double>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        // The text can yield an infinity or NaN, so a caller that compares the result with bounds
        // has to allow for NaN, as passes_details does.
        return parse_float_text(value.get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<double> value_as_f64(const Json* value) { return value != nullptr ? value_as_f64(*value) : std::nullopt; }

}  // namespace gs::discogs
