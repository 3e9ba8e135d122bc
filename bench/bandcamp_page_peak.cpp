// One page of bench/budget_pages.hpp read in a process of its own, for the
// memory it takes at its peak:
//   bandcamp_page_peak NAME
// prints {"page_kib", "rss_before_kib", "peak_kib", "arena_peak_kib",
// "cpu_ms", "refused"}: the resident memory just before the read, the most
// it grew by during the read (the high-water mark reset first), the most the
// parser's arena held (null when the arena refused the page) and the CPU of
// the reading thread.
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "budget_pages.hpp"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bandcamp_page_peak NAME\n";
        return 2;
    }
    std::string html;
    for (const auto& [name, build] : gs::bench::budget_pages()) {
        if (name == argv[1]) {
            html = build();
        }
    }
    if (html.empty()) {
        std::cerr << "no page " << argv[1] << "\n";
        return 2;
    }
    gs::base::Json out;
    // A thread of its own: the arena's chunks kept by a thread that already
    // parsed (the worst page is found by parsing) are not this read's.
    std::thread reader([&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS");
        const double cpu = thread_cpu_ms();
        gs::bandcamp::BandcampRelease release;
        const auto read = gs::bandcamp::parse_release(release, html, {});
        const double used = thread_cpu_ms() - cpu;
        const long peak = status_kib("VmHWM");
        out = {{"page_kib", static_cast<double>(html.size()) / 1024.0},
               {"rss_before_kib", before},
               {"peak_kib", peak - before},
               {"cpu_ms", used},
               {"refused", !read.error.empty()}};
        out["arena_peak_kib"] = nullptr;
        if (!read.error.empty()) {
            return;  // the arena is asked only for what the whole read took
        }
        auto parsed = gs::bandcamp::ParsedPage::parse(html, gs::bandcamp::page_budget(html.size()));
        if (parsed) {
            out["arena_peak_kib"] = static_cast<double>(parsed->peak_bytes()) / 1024.0;
        }
    });
    reader.join();
    std::cout << gs::base::dump(out) << "\n";
    return 0;
}
