// A bounded, repeatable run of the decoder fuzz target: a few thousand JSON
// payloads from a fixed seed, random and mutated from valid ones.
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "bridge/command_table.hpp"
#include "bridge/fuzz_decode.hpp"

namespace {

namespace base = gs::base;

// Property names for generated objects. Drawing from names the decoders look up gets random
// objects past the missing-key check more often than invented names would.
const char* const kKeys[] = {"userId",         "token",      "dsn",        "filters",        "searchId",
                             "authToken",      "releaseId",  "usernames",  "startPage",      "knownListingIds",
                             "resumeSearchId", "favorite",   "source",     "sellerUsername", "startedAt",
                             "nextPage",       "totalPages", "listingIds", "content",        "filename",
                             "fetchVersionCount", "candidates", "catalogApiUrl"};

// A payload every command of the table accepts.
const char* const kValidPayload = R"({
  "userId": "u-1", "token": "t", "dsn": "postgres://h/db", "searchId": "search-1", "authToken": "a",
  "catalogApiUrl": "http://127.0.0.1:9",
  "releaseId": 5, "usernames": ["x"], "startPage": 1, "knownListingIds": [1, 2], "resumeSearchId": null,
  "fetchVersionCount": false, "candidates": [{"release_id": 1, "listing_id": 2, "price": 9.5}, [3, 4, null, "VG", null, null]],
  "favorite": true, "source": "discogs", "sellerUsername": "shop", "startedAt": "2024-05-01T10:00:00Z",
  "nextPage": 2, "totalPages": 7, "listingIds": [10, 11], "content": "a,b", "filename": "x.csv", "from": 0, "limit": 500,
  "filters": {"tags": ["house"], "year_start": 0, "year_end": 0, "have_min": 0, "have_max": 0, "want_min": 0, "want_max": 0,
    "max_versions": 0, "countries_selected": [], "exclude_countries": [], "formats_selected": ["Vinyl"],
    "type_selected": "Todos", "genres": [], "styles": [], "exclude_styles": [], "strict_genre": false,
    "strict_style": false, "sin_anyo": false, "solo_en_venta": false, "solo_sold_out": false,
    "precio_minimo": 0, "precio_maximo": 0.5, "max_copias_venta": 0, "tope_resultados": 10,
    "youtube_status": "Todos", "not_on_label_only": false, "exclude_various": false,
    "exclude_white_label": false, "exclude_no_photo": false, "rating_min": 0, "rating_max": 5,
    "sort_by": "relevance"}
})";

// Produces random JSON values, altered copies of a valid payload and damaged JSON text. Everything
// draws from one engine, so a seed repeats its sequence as long as the draws keep their order:
// adding or removing a single draw changes every payload after it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // The depth bounds the recursion. At 0 the pick stops at case 6, so just scalars and empty
    // containers come out; value(4) can therefore nest filled containers four levels deep at most.
    base::Json value(int depth) {
        switch (pick(depth > 0 ? 9 : 7)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            case 2: return integer();
            case 3: return floating();
            case 4: return text();
            case 5: return base::Json::array();
            case 6: return base::Json::object();
            case 7: {
                auto array = base::Json::array();
                // The count is drawn once, when the loop starts, and gives 0 to 4 elements.
                for (int i = pick(5); i > 0; --i) {
                    array.push_back(value(depth - 1));
                }
                return array;
            }
            default: {
                auto object = base::Json::object();
                for (int i = pick(6); i > 0; --i) {
                    // About one name in four comes from text(), so unknown and empty names occur
                    // too. A name drawn twice overwrites its earlier value, which can leave fewer
                    // members than were drawn.
                    object[pick(4) == 0 ? text() : kKeys[pick(std::size(kKeys))]] = value(depth - 1);
                }
                return object;
            }
        }
    }

    // A valid payload with one thing changed, or a few.
    base::Json mutated(const base::Json& valid) {
        // Changes go to a copy, because the caller reuses the same valid payload for later rounds.
        base::Json payload = valid;
        for (int changes = 1 + pick(3); changes > 0; --changes) {
            // Chosen anew for each change, since an earlier one may have replaced the payload or
            // its filters with another kind of value.
            base::Json* target = &payload;
            // contains() has to come before the lookup: operator[] on a missing key would insert a
            // null "filters".
            if (pick(2) == 0 && payload.is_object() && payload.contains("filters")) {
                target = &payload["filters"];
            }
            if (pick(5) == 0 && target->is_object()) {
                // The positional form of the same record.
                auto array = base::Json::array();
                // The elements are collected in a separate array, and the target is overwritten
                // after the loop, because assigning to it would destroy the object being iterated.
                for (auto& [key, element] : target->items()) {
                    array.push_back(element);
                }
                *target = array;
                continue;
            }
            // An empty container has no element to pick, and pick(0) would ask for the invalid
            // range 0 to -1. A scalar such as 3 is not empty(), so it needs the second test.
            if (target->empty() || !target->is_structured()) {
                *target = value(2);
                continue;
            }
            auto it = target->begin();
            std::advance(it, pick(static_cast<int>(target->size())));
            if (target->is_object()) {
                // A copy, because the key held inside the object is destroyed by the erase that
                // uses it.
                const std::string key = it.key();
                if (pick(2) == 0) {
                    target->erase(key);
                } else {
                    (*target)[key] = value(1);
                }
            } else if (pick(2) == 0) {
                // Arrays are erased by index here, so the iterator is turned back into its
                // distance from the start.
                target->erase(static_cast<std::size_t>(std::distance(target->begin(), it)));
            } else {
                *it = value(1);
            }
        }
        return payload;
    }

    // The JSON text with bytes flipped, cut or repeated.
    std::string damaged(std::string text) {
        if (text.empty()) {
            return text;
        }
        for (int changes = 1 + pick(3); changes > 0; --changes) {
            // Needs a non-empty text. The position is always below the size, so the byte case can
            // index it directly.
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            switch (pick(3)) {
                case 0: text[at] = static_cast<char>(pick(256)); break;
                case 1: text.resize(at); break;
                // Repeats 1 to 8 bytes in front of themselves, fewer near the end, where substr
                // stops. "abcd" at position 1 with length 2 becomes "abcbcd".
                default: text.insert(at, text.substr(at, static_cast<std::size_t>(1 + pick(8)))); break;
            }
            // A cut at position 0 leaves nothing, and another round would then call pick(0).
            if (text.empty()) {
                break;
            }
        }
        return text;
    }

    // Both ends of the distribution are inclusive, hence bound - 1; the bound must be at least 1.
    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

private:
    // Four of the six picks sit at the edges of the 64-bit types. 1 << 63 is 9223372036854775808,
    // the first value that no longer fits a signed 64-bit integer.
    base::Json integer() {
        switch (pick(6)) {
            case 0: return std::numeric_limits<std::int64_t>::min();
            case 1: return std::numeric_limits<std::int64_t>::max();
            case 2: return std::numeric_limits<std::uint64_t>::max();
            case 3: return base::Json(static_cast<std::uint64_t>(1) << 63);
            default: return std::uniform_int_distribution<std::int64_t>(-1000, 1000)(random_);
        }
    }
    // Includes a whole number in floating form (3.0), a negative zero, and 2^63, one past the
    // largest signed 64-bit integer.
    base::Json floating() {
        const double values[] = {0.0, -0.0, 3.0, 2.5, 1e300, -1e-300, 9223372036854775808.0};
        return values[pick(std::size(values))];
    }
    // Strings that read like other JSON types ("3", "true", "null"), blanks, non-ASCII text,
    // embedded quotes and names of real keys.
    std::string text() {
        const char* const texts[] = {"",         "a",     " ",          "3",      "true", "null", "\u00e9\u3000",
                                     "search-1", "\"q\"", "year_start", "filters"};
        return texts[pick(std::size(texts))];
    }

    std::mt19937 random_;
};

TEST(DecoderFuzzRun, EveryPayloadDecodesOrRejectsWithAMessage) {
    auto valid = base::parse(kValidPayload);
    ASSERT_TRUE(valid) << valid.error();
    Generator generate(20240611);
    std::map<std::string, gs::fuzz::DecodeTally> tally;
    gs::fuzz::decode_everywhere(kValidPayload, &tally);
    // The one argument two commands read as different types: a release id as text.
    gs::fuzz::decode_everywhere(R"({"userId": "u-1", "releaseId": "5"})", &tally);
    // Every third round is a fresh random value, so 1000 are random and 2000 are mutated.
    for (int round = 0; round < 3000; ++round) {
        base::Json payload;
        switch (round % 3) {
            case 0: payload = generate.value(4); break;
            default: payload = generate.mutated(*valid); break;
        }
        const std::string text = base::dump(payload);
        // Rounds ending in 9, 300 in all, damage the text after dumping. This is how text that may
        // no longer parse gets in, since dump() itself writes valid JSON.
        gs::fuzz::decode_everywhere(round % 10 == 9 ? generate.damaged(text) : text, &tally);
    }
    // The run reached both outcomes of every command.
    for (const auto& command : gs::bridge::commands()) {
        // operator[] creates a zero entry for a command that was never tallied, so such a command
        // fails the checks below rather than being skipped.
        const auto& counts = tally[std::string(command.name)];
        EXPECT_GT(counts.decoded, 0U) << command.name;
        // For these four commands only a successful decode is demanded.
        if (command.name != "load_catalog_dsn" && command.name != "delete_catalog_dsn" &&
            command.name != "check_app_update" && command.name != "install_app_update") {
            EXPECT_GT(counts.rejected, 0U) << command.name;
        }
    }
}

}  // namespace
