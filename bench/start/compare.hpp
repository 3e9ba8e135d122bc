#pragma once
// Whole-process start-ups, timed from exec: the benchmark reads the wall
// clock just before it forks and execs a subject (the application or the
// bare window), which writes the probe's marks (probe.hpp) on its standard
// output; then, a moment after the mark waited for, the memory of the
// subject's process tree (proportional set size of the UI process and every
// WebKit process it started). Each start gets fresh private data folders.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "spread.hpp"

namespace gs::bench {

struct SubjectStart {
    std::map<std::string, double> marks_ms;  // from just before exec
    double memory_mib = 0;                   // the process tree's PSS after the settle time
    std::string error;                       // empty when the mark waited for came
};

inline double wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `root` and every process below it.
inline std::set<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream stat("/proc/" + name + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            // After "pid (comm) ": the state, then the parent.
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            children[parent].push_back(static_cast<pid_t>(std::stol(name)));
        }
        closedir(proc);
    }
    std::set<pid_t> tree{root};
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t next = queue.back();
        queue.pop_back();
        for (pid_t child : children[next]) {
            if (tree.insert(child).second) {
                queue.push_back(child);
            }
        }
    }
    return tree;
}

inline double tree_pss_mib(pid_t root) {
    double kib = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Pss:")) {
                kib += std::stod(line.substr(4));
                break;
            }
        }
    }
    return kib / 1024.0;
}

// Starts `program` with `arguments`, waits up to `ceiling` for the mark
// `until`, lets it settle, measures, and ends the process tree.
inline SubjectStart start_subject(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& until, std::chrono::milliseconds settle,
                                  std::chrono::seconds ceiling = std::chrono::seconds(120)) {
    SubjectStart result;
    std::string pattern = (std::filesystem::temp_directory_path() / "gs-start-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        result.error = "no private folder";
        return result;
    }
    const std::filesystem::path root = pattern;
    for (const char* dir : {"home", "data", "cache", "config", "runtime"}) {
        std::filesystem::create_directories(root / dir);
    }
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.error = "no pipe";
        return result;
    }
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const double started = wall_ms();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto mark = base::Json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (!mark.is_object() || !mark.contains("name") || !mark["at"].is_number()) {
                continue;
            }
            const auto name = mark["name"].get<std::string>();
            if (!result.marks_ms.contains(name)) {
                result.marks_ms[name] = mark["at"].get<double>() - started;
            }
            done = done || name == until;
        }
    }
    if (done) {
        std::this_thread::sleep_for(settle);
        result.memory_mib = tree_pss_mib(child);
    } else {
        result.error = program + " gave no \"" + until + "\" mark (is there a display?)";
    }
    const auto tree = process_tree(child);
    for (pid_t pid : tree) {
        kill(pid, SIGTERM);
    }
    int status = 0;
    waitpid(child, &status, 0);
    for (pid_t pid : tree) {
        if (pid != child) {
            kill(pid, SIGKILL);
        }
    }
    close(out[0]);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}

// The application beside the bare window, interleaved A B B A ...: each
// round's ratio (application over bare) of each mark and of the memory, their
// medians with the interval's ends, keyed "<mark>_ratio", "<mark>_ratio_low",
// "<mark>_ratio_high" (and "memory_ratio..."), the medians of the values
// themselves ("app_<mark>_ms", "bare_<mark>_ms", "app_memory_MiB",
// "bare_memory_MiB"), "rounds", and "resolved" (1 when every ratio's spread
// met the rule of `Rounds`).
inline std::optional<std::map<std::string, double>> compare_starts(const std::string& app, const std::string& bare,
                                                                   const std::string& export_dir,
                                                                   const std::vector<std::string>& marks,
                                                                   const std::string& until, Rounds rounds,
                                                                   std::string& error) {
    auto all = marks;
    all.push_back("memory");
    std::map<std::string, std::vector<double>> app_values;
    std::map<std::string, std::vector<double>> bare_values;
    std::map<std::string, std::vector<double>> ratios;
    const auto settled = [&] {
        for (const auto& mark : all) {
            if (ratios[mark].empty() || !resolved(median_spread(ratios[mark]), rounds.close)) {
                return false;
            }
        }
        return true;
    };
    int round = 0;
    for (; round < rounds.most && (round < rounds.least || !settled()); ++round) {
        std::map<std::string, double> app_round;
        std::map<std::string, double> bare_round;
        for (int turn = 0; turn < 2; ++turn) {
            const bool app_turn = (round % 2 == 0) == (turn == 0);
            auto start = app_turn ? start_subject(app, {}, until, std::chrono::milliseconds(2000))
                                  : start_subject(bare, {export_dir}, until, std::chrono::milliseconds(2000));
            if (!start.error.empty()) {
                error = start.error;
                return std::nullopt;
            }
            auto& values = app_turn ? app_round : bare_round;
            for (const auto& mark : marks) {
                if (auto found = start.marks_ms.find(mark); found != start.marks_ms.end()) {
                    values[mark] = found->second;
                }
            }
            values["memory"] = start.memory_mib;
        }
        for (const auto& mark : all) {
            if (!app_round.contains(mark) || !bare_round.contains(mark)) {
                continue;
            }
            app_values[mark].push_back(app_round[mark]);
            bare_values[mark].push_back(bare_round[mark]);
            if (bare_round[mark] > 0) {
                ratios[mark].push_back(app_round[mark] / bare_round[mark]);
            }
        }
    }
    std::map<std::string, double> counters;
    for (const auto& mark : all) {
        if (ratios[mark].empty()) {
            continue;
        }
        const auto unit = mark == "memory" ? std::string("_MiB") : std::string("_ms");
        counters["app_" + mark + unit] = median(app_values[mark]);
        counters["bare_" + mark + unit] = median(bare_values[mark]);
        const auto ratio = median_spread(ratios[mark]);
        counters[mark + "_ratio"] = ratio.median;
        counters[mark + "_ratio_low"] = ratio.low;
        counters[mark + "_ratio_high"] = ratio.high;
    }
    counters["rounds"] = round;
    counters["resolved"] = settled() ? 1 : 0;
    return counters;
}

}  // namespace gs::bench
