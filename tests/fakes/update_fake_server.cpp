// The loopback update server as a process, for tests that run the whole
// application (which reads UPDATER_ENDPOINTS and UPDATER_PUBKEY at run time).
//
// update_fake_server VERSION
// Publishes VERSION as an optional update whose signed archive holds a
// version folder "grooveseek-VERSION-Linux", prints
// "ready MANIFEST_URL PUBKEY" once it listens, then the path of every
// request, and stops at SIGTERM or SIGINT.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/test_archive.hpp"
#include "fakes/update_server.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_fake_server VERSION\n");
        return 2;
    }
    // Blocked before any thread starts, so every thread leaves them to sigtimedwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const std::string version = argv[1];
    gs::fakes::UpdateServer server;
    server.publish(version, gs::fakes::tar_gz(gs::fakes::program_items("grooveseek-" + version + "-Linux", version)));
    std::cout << "ready " << server.manifest_url() << " " << server.pubkey() << std::endl;
    std::size_t seen = 0;
    const timespec tick{0, 100'000'000};
    while (sigtimedwait(&stop, nullptr, &tick) < 0) {
        const auto requests = server.http().requests();
        for (; seen < requests.size(); ++seen) {
            std::cout << requests[seen].path << std::endl;
        }
    }
    return 0;
}
