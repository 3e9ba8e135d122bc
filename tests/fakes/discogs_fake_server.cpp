// The loopback Discogs fake as a process, for tests that run the whole
// application (a test build sends its Discogs requests to it).
//
// discogs_fake_server PORT [HITS]
// Serves one search page of HITS releases (default 20) that pass the search
// page's default filters and the inventory of the seller "shop" (250
// listings, see `DiscogsFake::inventory_listing`), prints "ready BASE" once it
// listens, then the path of every request, and stops at SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "fakes/discogs_fake.hpp"

namespace {

// Shaped to pass the page's defaults: Electronic / EBM, 1995, have at most 80.
gs::base::Json default_passing(gs::base::Json value) {
    value["genres"] = {"Electronic"};
    value["styles"] = {"EBM"};
    value["community"]["have"] = 12;
    value["community"]["want"] = 30;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: discogs_fake_server PORT [HITS]\n");
        return 2;
    }
    // Blocked before any thread starts, so every thread leaves them to sigtimedwait.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int port = std::atoi(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 20;
    gs::fakes::DiscogsFake fake(port);
    std::vector<gs::base::Json> hits;
    for (std::int64_t id = 1; id <= count; ++id) {
        auto hit = fake.hit(id);
        hit["genre"] = {"Electronic"};
        hit["style"] = {"EBM"};
        hit["community"] = {{"want", 30}, {"have", 12}};
        hits.push_back(hit);
        fake.serve_release(id, default_passing(gs::fakes::DiscogsFake::release(id)));
    }
    fake.serve_search({hits});
    fake.serve_inventory("shop", 250);
    std::cout << "ready " << fake.base() << std::endl;
    // Report the requests as they come, until SIGTERM or SIGINT.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    std::size_t seen = 0;
    const timespec tick{0, 100'000'000};
    while (sigtimedwait(&stop, nullptr, &tick) < 0) {
        const auto requests = fake.requests();
        for (; seen < requests.size(); ++seen) {
            std::cout << requests[seen].path << std::endl;
        }
    }
    return 0;
}
