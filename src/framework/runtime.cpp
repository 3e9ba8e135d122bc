/*
 * Runs tasks from one queue on threads that are added on demand and joined in the destructor. One
 * mutex guards the queue and the counters that spawn, the workers and wait_idle share.
 */
#include "framework/runtime.hpp"

namespace gs::framework {

Runtime::Runtime() = default;

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

std::shared_ptr<Runtime> Runtime::shared() {
    // Never destroyed: detached tasks may still run while the process exits.
    static auto* runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>());
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A notified worker counts as idle until it has woken, so the whole queue is compared: 1 idle
    // and 2 queued adds a thread.
    if (idle_workers_ < queue_.size()) {
        workers_.emplace_back([this] { worker_loop(); });
    } else {
        wake_.notify_one();
    }
}

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void Runtime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        // Stopping alone does not end a worker; tasks still queued run first.
        if (queue_.empty()) {
            return;  // stopping
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task must not take the worker (or the process) down.
        }
        // Destroys the captures without the lock, as their destructors may call spawn, and before
        // running_ drops, so wait_idle covers them.
        task = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) {
            idle_.notify_all();
        }
    }
}

}  // namespace gs::framework
