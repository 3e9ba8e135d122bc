// Fuzz target: arbitrary bytes into the release-page reader. A bounded,
// seeded run over mutated fixture pages is part of the tests.
#include "bandcamp/fuzz_page_reader.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "bandcamp/markup_load.hpp"
#include "bandcamp/page_reader.hpp"
#include "bandcamp/parse_budget.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace gs::fuzz {

namespace {

// CPU time of the calling thread, not wall time, so a busy machine that preempts the run does not
// make a page look too slow.
std::chrono::nanoseconds thread_cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Aborts instead of returning a failure: a fuzzer records the crash with the input that caused it,
// and the seeded test run dies just as visibly.
[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "page reader broke its promise: %s\n", promise);
    std::abort();
}

}  // namespace

// Judges the reader only by properties that hold for arbitrary input, since mutated bytes have no
// expected output. The release starts with known values, so fields that must survive the read can
// be compared afterwards.
void read_page_checked(std::string_view bytes) {
    bandcamp::BandcampRelease release;
    release.uri = "https://neon.bandcamp.com/album/x";
    release.release_type = "album";
    release.source_position = 9;
    // The type must agree with the empty count from the start: a page without supporters data
    // leaves both alone, and the pair is checked below.
    release.supporters_count_type = "unavailable";
    const std::vector<std::string> searched = {"deep-house", "", "house"};
    // The run hands the reader valid UTF-8, as it reads every body.
    const std::string html = base::to_utf8_lossy(bytes);
    // The clock starts after the UTF-8 conversion, so only the reader's own work is measured.
    const auto started = thread_cpu_now();
    const auto read = bandcamp::parse_release(release, html, searched);
    // The parse holds its budget; the pass before it and the reading after
    // it are linear, so the whole read stays within a second of it.
    if (thread_cpu_now() - started > bandcamp::kMaxParseCpu + std::chrono::seconds(1)) {
        broken("a page is read or refused within the parse's time budget");
    }

    if (read.uri != release.uri || read.release_type != release.release_type || read.source_position != 9) {
        broken("fields the reader never sets stay as they were");
    }
    // The same check runs again on the same text to learn which outcome to expect: its refusal
    // word for word, or no error but the budget's.
    if (const auto refused = bandcamp::refuse_costly_markup(html)) {
        if (read.error != *refused) {
            broken("a page refused before the parse carries that refusal");
        }
    } else {
        // The stop texts are built from the budget for this page's size, so they match only if the
        // reader used the same budget.
        const auto budget = bandcamp::page_budget(html.size());
        if (!read.error.empty() && read.error != bandcamp::parse_stop_text(bandcamp::ParseStop::memory, budget) &&
            read.error != bandcamp::parse_stop_text(bandcamp::ParseStop::time, budget)) {
            broken("the only errors are the refusal of a page too costly to parse and the budget's");
        }
    }
    if (read.year && (*read.year < 1900 || *read.year > 2100)) {
        broken("a year lies in 1900..2100");
    }
    std::set<std::string> lowered;
    for (const auto& tag : read.tags) {
        // Cleaning a clean tag must change nothing. The insert reports false for a repeat, so
        // "House" followed by "house" fails on the second.
        if (tag.empty() || bandcamp::clean_text(tag) != tag || !lowered.insert(base::to_lower(tag)).second) {
            broken("tags are clean, non-empty and distinct without regard to case");
        }
    }
    for (const auto& tag : read.matched_tags) {
        if (tag != "deep-house" && tag != "" && tag != "house") {
            broken("matched tags are searched tags");
        }
    }
    for (const auto* text : {&read.title, &read.artist, &read.label, &read.location, &read.description}) {
        if (!base::is_valid_utf8(*text) || bandcamp::clean_text(*text) != *text) {
            broken("texts are clean UTF-8");
        }
    }
    const auto type = read.supporters_count_type;
    if (type != "unavailable" && type != "visible_lower_bound" && type != "public_collectors_exact") {
        broken("the supporters count type is one of three");
    }
    // Compares two truths: the type is "unavailable" exactly when there is no count.
    if ((type == "unavailable") != !read.supporters_count.has_value()) {
        broken("a supporters count goes with its type");
    }
    auto back = bandcamp::BandcampRelease::deserialize(read.to_json());
    if (!back) {
        broken("the release reads back from its JSON");
    }

    // The same bytes as the address of a discover result.
    bandcamp::DiscoverItem item;
    // The cut is by bytes and may split a character, so the address need not be valid UTF-8.
    // Getting no release is a fine answer; only a returned one is checked.
    item.item_url = html.substr(0, 300);
    if (auto preliminary = bandcamp::initial_release(item, 1)) {
        const auto& uri = preliminary->uri;
        if (!uri.starts_with("https://") || uri.ends_with("/") ||
            (uri.find("/album/") == std::string::npos && uri.find("/track/") == std::string::npos)) {
            broken("an address is an https album or track page");
        }
    }
}

}  // namespace gs::fuzz

// Entry point that libFuzzer calls once per input. Failures show only through the abort, so the
// return value is always 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gs::fuzz::read_page_checked(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
