// The install of a 100 MB update archive as the user waits for it, whole
// processes side by side, interleaved round by round:
//   updater       verify and install, archive read from disk (updater_bench_child)
//   bare          `minisign -Vm` then `bsdtar -xf` of the same archive
//   bare + sync   the same, then `sync -f` (the installer syncs before its switch)
// Wall time and CPU time of every thread of each process (their own
// accounting at exit), peak memory. Target: the updater within 1.2x of bare.
// Then the refusal of an archive past the entry limit (target under 1 s, the
// install root left empty), and the download of the archive from one
// loopback static file server (sendfile) against `curl` writing it to a
// file, and to /dev/null (target within 1.1x).
//
// The same install of an archive of 10,000 small files ("many"): the cost
// of making them durable one by one.
//
// GS_BENCH_ROUNDS sets the rounds (default 5); GS_BENCH_PARTS a list of the
// parts to run, of "install", "many", "refusal" and "download" (default all);
// GS_BENCH_EARLIER the paths of other builds' updater_bench_child, separated
// by ':', each timed as one more step of every round (a change against the
// build before it).
// Everything is written below TMPDIR (or /tmp) and removed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/test_archive.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_public_key.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system, every thread
    double peak_mb = 0;
    bool ok = true;
};

// Runs the program to its end, its output thrown away. A fork of its own
// (not a shared-memory spawn), so that its peak memory starts from this
// process's current size, which stays small while programs are timed.
Run spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        run.ok = false;
        return run;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// A loopback server of its own process serving `file` to every GET, one
// connection at a time, as a static file server does: the headers, then the
// file by sendfile(2), then the connection closed. The server's own cost
// stays out of the figures (the test fake copies a body per answer).
// Answers its base address, and its process id in `pid`.
std::string serve_in_child(const fs::path& file, pid_t& pid) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    pid = fork();
    if (pid == 0) {
        const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const auto size = static_cast<std::size_t>(fs::file_size(file));
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                                 std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        for (;;) {
            const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = read(peer, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            if (request.find("\r\n\r\n") != std::string::npos &&
                write(peer, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
                off_t offset = 0;
                while (static_cast<std::size_t>(offset) < size &&
                       sendfile(peer, in, &offset, size - static_cast<std::size_t>(offset)) > 0) {
                }
            }
            close(peer);
        }
    }
    close(listener);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Programs one after the other, as one step.
Run in_turn(const std::vector<std::vector<std::string>>& programs) {
    Run total;
    for (const auto& program : programs) {
        const auto run = spawn(program);
        total.wall += run.wall;
        total.cpu += run.cpu;
        total.peak_mb = std::max(total.peak_mb, run.peak_mb);
        total.ok = total.ok && run.ok;
    }
    return total;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
    std::string name;
    std::vector<Run> runs;
    [[nodiscard]] std::vector<double> of(double Run::*field) const {
        std::vector<double> out;
        for (const auto& run : runs) {
            out.push_back(run.*field);
        }
        return out;
    }
    [[nodiscard]] bool ok() const {
        return std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.ok; });
    }
};

void print_series(const Series& series) {
    const auto wall = series.of(&Run::wall);
    const auto cpu = series.of(&Run::cpu);
    std::printf("  %-34s wall %7.3f s (%.3f-%.3f)  cpu %7.3f s  peak %7.1f MB%s\n", series.name.c_str(), median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()), median(cpu),
                median(series.of(&Run::peak_mb)), series.ok() ? "" : "  FAILED");
}

// The median of the ratios a/b round by round.
void print_ratio(const Series& a, const Series& b) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (std::size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i) {
        wall.push_back(a.runs[i].wall / b.runs[i].wall);
        cpu.push_back(a.runs[i].cpu / b.runs[i].cpu);
    }
    if (wall.empty()) {
        return;
    }
    std::printf("  %s / %s: wall %.2fx (%.2f-%.2f), cpu %.2fx (%.2f-%.2f) (median and range of the rounds' ratios)\n",
                a.name.c_str(), b.name.c_str(), median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), median(cpu), *std::min_element(cpu.begin(), cpu.end()),
                *std::max_element(cpu.begin(), cpu.end()));
    std::printf("    rounds' wall ratios:");
    for (const auto ratio : wall) {
        std::printf(" %.2f", ratio);
    }
    std::printf("\n");
}

// bin/grooveseek and 176 files of 1 MiB of random nibbles: about half of
// their size compresses away, as with a program's files.
std::string release_archive(std::uint64_t& unpacked) {
    std::mt19937_64 random(17);
    std::vector<gs::fakes::ArchiveItem> items;
    items.push_back({gs::fakes::ArchiveItem::Kind::directory, "bin/", "", 0755, 0});
    items.push_back(gs::fakes::file_item("bin/grooveseek", "#!/bin/sh\necho 0.2.0\n", 0755));
    items.push_back({gs::fakes::ArchiveItem::Kind::directory, "share/", "", 0755, 0});
    constexpr std::size_t file_size = std::size_t{1} << 20;
    for (int i = 0; i < 176; ++i) {
        std::string content(file_size, '\0');
        for (std::size_t at = 0; at < file_size; at += 16) {
            std::uint64_t word = random();
            for (std::size_t k = 0; k < 16; ++k, word >>= 4) {
                content[at + k] = static_cast<char>('a' + (word & 0xF));
            }
        }
        unpacked += content.size();
        items.push_back(gs::fakes::file_item("share/data-" + std::to_string(i), std::move(content)));
    }
    return gs::fakes::tar_gz(items);
}

// The program and 10,000 files of 4 KiB in 100 folders, as a program's pages
// and their assets.
std::string many_files_archive() {
    std::mt19937_64 random(23);
    std::vector<gs::fakes::ArchiveItem> items = gs::fakes::program_items("", "0.2.0");
    for (int folder = 0; folder < 100; ++folder) {
        items.push_back({gs::fakes::ArchiveItem::Kind::directory, "share/d" + std::to_string(folder) + "/", "", 0755, 0});
        for (int i = 0; i < 100; ++i) {
            std::string content(4096, '\0');
            for (auto& byte : content) {
                byte = static_cast<char>('a' + (random() & 0xF));
            }
            items.push_back(gs::fakes::file_item("share/d" + std::to_string(folder) + "/f" + std::to_string(i),
                                                 std::move(content)));
        }
    }
    return gs::fakes::tar_gz(items);
}

// One-byte files past the entry limit (120,000 of 100,000).
std::string crowded_archive() {
    std::vector<gs::fakes::ArchiveItem> items = gs::fakes::program_items("", "0.2.0");
    for (int i = 0; i < 120000; ++i) {
        items.push_back(gs::fakes::file_item("share/f" + std::to_string(i), "x"));
    }
    return gs::fakes::tar_gz(items);
}

bool wanted(std::string_view part) {
    const char* parts = std::getenv("GS_BENCH_PARTS");
    return parts == nullptr || std::string_view(parts).find(part) != std::string_view::npos;
}

fs::path child_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "updater_bench_child"; }

}  // namespace

int main() {
    const int rounds = std::getenv("GS_BENCH_ROUNDS") != nullptr ? std::atoi(std::getenv("GS_BENCH_ROUNDS")) : 5;
    const auto child = child_program().string();
    std::vector<std::string> earlier;
    if (const char* list = std::getenv("GS_BENCH_EARLIER"); list != nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const auto end = std::min(rest.find(':'), rest.size());
            if (end > 0) {
                earlier.emplace_back(rest.substr(0, end));
            }
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    // One series per earlier build, named in the figures by `what` they time.
    const auto earlier_series = [&](const char* what) {
        std::vector<Series> list;
        for (std::size_t n = 0; n < earlier.size(); ++n) {
            list.push_back(
                {(earlier.size() == 1 ? std::string("earlier build") : "earlier " + std::to_string(n + 1)) + " " + what,
                 {}});
        }
        return list;
    };
    const auto every_ok = [](const std::vector<Series>& list) {
        return std::all_of(list.begin(), list.end(), [](const Series& series) { return series.ok(); });
    };
    // The round's steps in turn: A B C, then B C A, ...: no step always first after the clean-up.
    const auto interleaved = [](const std::vector<std::function<void()>>& steps, int round) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[(i + static_cast<std::size_t>(round)) % steps.size()]();
        }
    };
    gs::testing::TempDir work;
    const auto keys = gs::updater::generate_minisign_key_pair();
    const auto public_key = gs::updater::encode_minisign_public_key(keys.public_key);
    const auto public_key_file = work.path() / "release.pub";
    gs::testing::write_file(public_key_file, gs::updater::decode_base64(public_key).value());

    // Made and written first, then let go of: the programs are timed from a small process.
    std::uint64_t unpacked = 0;
    const auto archive = work.path() / "grooveseek-0.2.0-linux-x86_64.tar.gz";
    const auto signature = fs::path(archive.string() + ".minisig");
    const auto many_file = work.path() / "many.tar.gz";
    const auto many_signature = fs::path(many_file.string() + ".minisig");
    const auto crowded_file = work.path() / "crowded.tar.gz";
    const auto crowded_signature = fs::path(crowded_file.string() + ".minisig");
    {
        const auto bytes = release_archive(unpacked);
        gs::testing::write_file(archive, bytes);
        gs::testing::write_file(signature, gs::updater::sign_minisign(keys, bytes, "timestamp:0"));
        const auto many = many_files_archive();
        gs::testing::write_file(many_file, many);
        gs::testing::write_file(many_signature, gs::updater::sign_minisign(keys, many, "timestamp:0"));
        const auto crowded = crowded_archive();
        gs::testing::write_file(crowded_file, crowded);
        gs::testing::write_file(crowded_signature, gs::updater::sign_minisign(keys, crowded, "timestamp:0"));
    }
    malloc_trim(0);
    const auto archive_mb = static_cast<double>(fs::file_size(archive)) / 1e6;

    int round_number = 0;
    const auto fresh = [&] {
        const auto dir = work.path() / ("run-" + std::to_string(round_number++));
        fs::create_directory(dir);
        return dir;
    };
    bool all_ok = true;
    // The updater, the bare tools and the earlier builds installing one archive, interleaved.
    const auto time_install = [&](const fs::path& file, const fs::path& file_signature, const std::string& title) {
        Series updater{"updater (verify + install)", {}};
        Series bare{"minisign -Vm + bsdtar -xf", {}};
        Series bare_sync{"minisign -Vm + bsdtar -xf + sync -f", {}};
        std::vector<Series> updater_earlier = earlier_series("(verify + install)");
        const auto minisign = std::vector<std::string>{"minisign",         "-Vm", file.string(),         "-x",
                                                       file_signature.string(), "-p",  public_key_file.string(), "-q"};
        const auto install = [&](const std::string& program, Series& series) {
            const auto root = fresh();
            series.runs.push_back(
                spawn({program, "install", file.string(), file_signature.string(), public_key, root.string()}));
            fs::remove_all(root);
        };
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::function<void()>> steps = {
                [&] { install(child, updater); },
                [&] {
                    const auto dir = fresh();
                    bare.runs.push_back(in_turn({minisign, {"bsdtar", "-xf", file.string(), "-C", dir.string()}}));
                    fs::remove_all(dir);
                },
                [&] {
                    const auto dir = fresh();
                    bare_sync.runs.push_back(in_turn(
                        {minisign, {"bsdtar", "-xf", file.string(), "-C", dir.string()}, {"sync", "-f", dir.string()}}));
                    fs::remove_all(dir);
                },
            };
            for (std::size_t n = 0; n < earlier.size(); ++n) {
                steps.emplace_back([&, n] { install(earlier[n], updater_earlier[n]); });
            }
            interleaved(steps, round);
        }
        std::printf("%s, %d rounds interleaved, whole processes:\n", title.c_str(), rounds);
        print_series(updater);
        print_series(bare);
        print_series(bare_sync);
        for (const auto& series : updater_earlier) {
            print_series(series);
        }
        print_ratio(updater, bare);
        print_ratio(updater, bare_sync);
        for (const auto& series : updater_earlier) {
            print_ratio(series, bare);
            print_ratio(updater, series);
        }
        all_ok = all_ok && updater.ok() && bare.ok() && bare_sync.ok() && every_ok(updater_earlier);
    };
    if (wanted("install")) {
        char title[160];
        std::snprintf(title, sizeof title, "Install of a %.1f MB archive (%.1f MB unpacked)", archive_mb,
                      static_cast<double>(unpacked) / 1e6);
        time_install(archive, signature, title);
    }
    if (wanted("many")) {
        time_install(many_file, many_signature, "Install of an archive of 10,000 files of 4 KiB");
    }

    // The refusal of an archive past the entry limit.
    Series refusal{"refusal, 120,000 entries", {}};
    std::vector<Series> refusal_earlier = earlier_series("refusal");
    bool left_empty = true;
    if (wanted("refusal")) {
        const auto refuse = [&](const std::string& program, Series& series) {
            const auto root = fresh();
            auto run = spawn(
                {program, "install", crowded_file.string(), crowded_signature.string(), public_key, root.string()});
            run.ok = !run.ok;  // refused, as it must be
            series.runs.push_back(run);
            left_empty = left_empty && fs::is_empty(root);
            fs::remove_all(root);
        };
        for (int round = 0; round < std::max(1, rounds / 2); ++round) {
            refuse(child, refusal);
            for (std::size_t n = 0; n < earlier.size(); ++n) {
                refuse(earlier[n], refusal_earlier[n]);
            }
        }
        std::printf("Refusal of a %.1f MB archive of 120,000 entries (limit 100,000), whole process:\n",
                    static_cast<double>(fs::file_size(crowded_file)) / 1e6);
        print_series(refusal);
        for (const auto& series : refusal_earlier) {
            print_series(series);
        }
        std::printf("  install root left empty: %s\n", left_empty ? "yes" : "NO");
    }

    // The download from one loopback server, a process of its own.
    Series download{"updater download (into a file)", {}};
    Series curl{"curl -o FILE", {}};
    Series curl_null{"curl -o /dev/null", {}};
    std::vector<Series> download_earlier = earlier_series("download");
    if (wanted("download")) {
        pid_t server = -1;
        const auto url = serve_in_child(archive, server) + "/files/update.tar.gz";
        const auto downloaded = work.path() / "downloaded.tar.gz";
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::function<void()>> steps = {
                [&] {
                    download.runs.push_back(spawn({child, "download", url}));
                },
                [&] {
                    curl.runs.push_back(spawn({"curl", "-sf", "-o", downloaded.string(), url}));
                    fs::remove(downloaded);
                },
                [&] {
                    curl_null.runs.push_back(spawn({"curl", "-sf", "-o", "/dev/null", url}));
                },
            };
            for (std::size_t n = 0; n < earlier.size(); ++n) {
                steps.emplace_back([&, n] { download_earlier[n].runs.push_back(spawn({earlier[n], "download", url})); });
            }
            interleaved(steps, round);
        }
        std::printf("Download of the %.1f MB archive from one loopback server, %d rounds interleaved:\n", archive_mb,
                    rounds);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        print_series(download);
        print_series(curl);
        print_series(curl_null);
        for (const auto& series : download_earlier) {
            print_series(series);
        }
        print_ratio(download, curl);
        print_ratio(download, curl_null);
        for (const auto& series : download_earlier) {
            print_ratio(series, curl);
        }
    }
    return all_ok && every_ok(refusal_earlier) && every_ok(download_earlier) && refusal.ok() && left_empty && download.ok() && curl.ok() &&
                   curl_null.ok()
               ? 0
               : 1;
}
