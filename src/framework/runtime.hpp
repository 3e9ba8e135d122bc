#pragma once
// The asynchronous runtime: worker threads that run detached tasks.
//
// Tasks may block (network, sleeps); the pool grows when every worker is busy
// so one long search never starves another task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gs::framework {

class Runtime {
public:
    Runtime();
    ~Runtime();  // waits for running tasks to finish
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process-wide runtime, created on first use.
    static std::shared_ptr<Runtime> shared();

    // Runs the task on a worker thread; nobody waits for it.
    void spawn(std::function<void()> task);

    // Blocks until no task is queued or running (tests).
    void wait_idle();

private:
    void worker_loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace gs::framework
