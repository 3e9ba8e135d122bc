// Start-up of the pages in the real application window beside a bare
// WebKitGTK window of our own serving the same export under the same scheme
// at the same size (bench/start): each start a whole process, timed from
// just before exec, the two interleaved (A B B A ...) so that they share the
// machine's load.
//
// Counters (medians, application / bare and their ratio): the start page's
// first script (script), the sign-in form usable (signin), and the memory of the
// process tree 2 s after that (memory, proportional set size of the UI and
// WebKit processes).
//
// Needs a display (run it under Xvfb): bench/pages_start_bench
#include <benchmark/benchmark.h>

#include "start/compare.hpp"

namespace {

void BM_SignInBesideBareWindow(benchmark::State& state) {
    for (auto _ : state) {
        std::string error;
        auto counters = gs::bench::compare_starts(GS_APP_SUBJECT, GS_BARE_WINDOW, GS_PAGES_EXPORT, {"script", "signin"},
                                                  "signin", {}, error);
        if (!counters) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime((*counters)["app_signin_ms"] / 1000.0);
        for (const auto& [name, value] : *counters) {
            state.counters[name] = value;
        }
    }
}
BENCHMARK(BM_SignInBesideBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
