#pragma once
// Operations run on the runtime a bounded number at a time, their results
// taken in the order they finish.
//
// `Permits` is a counting semaphore whose waiters are queued operations, not
// blocked threads: a thousand queued operations hold no thread until their
// permit comes. `PendingSet` starts each pushed operation once it holds a
// permit, keeps the permit until the operation returns, and hands out the
// results as they come. Dropping the set abandons it: queued operations never
// start, running ones see their stop flag and their results are discarded.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/runtime.hpp"

namespace gs::framework {

class Permits {
public:
    explicit Permits(std::size_t count) : available_(count) {}
    Permits(const Permits&) = delete;
    Permits& operator=(const Permits&) = delete;

    // Runs `start` holding one permit: at once on this thread when one is
    // free, else later on the thread whose release frees one. `start` owns
    // the permit until it calls `release`, or declines it by answering false.
    void when_free(std::function<bool()> start) {
        {
            std::lock_guard lock(mutex_);
            if (available_ == 0) {
                waiting_.push_back(std::move(start));
                return;
            }
            --available_;
        }
        if (!start()) {
            release();
        }
    }

    // Gives a permit back, straight to the longest-waiting start if any.
    void release() {
        for (;;) {
            std::function<bool()> next;
            {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    ++available_;
                    return;
                }
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (next()) {
                return;
            }
        }
    }

    [[nodiscard]] std::size_t available() const {
        std::lock_guard lock(mutex_);
        return available_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t available_;
    std::deque<std::function<bool()>> waiting_;
};

template <class T>
class PendingSet {
public:
    // `stop` turns true once the set is dropped.
    using Operation = std::function<T(const std::atomic<bool>& stop)>;

    PendingSet(std::shared_ptr<Runtime> runtime, std::shared_ptr<Permits> permits)
        : runtime_(std::move(runtime)), permits_(std::move(permits)), shared_(std::make_shared<Shared>()) {}
    PendingSet(const PendingSet&) = delete;
    PendingSet& operator=(const PendingSet&) = delete;
    ~PendingSet() { shared_->stopped.store(true); }

    void push(Operation operation) {
        ++outstanding_;
        permits_->when_free(
            [runtime = runtime_, permits = permits_, shared = shared_, operation = std::move(operation)]() mutable {
                if (shared->stopped.load()) {
                    return false;
                }
                runtime->spawn([permits, shared, operation = std::move(operation)] {
                    std::optional<T> result;
                    try {
                        result = operation(shared->stopped);
                    } catch (...) {
                        // Counted as finished without a result.
                    }
                    permits->release();
                    {
                        std::lock_guard lock(shared->mutex);
                        shared->finished.push_back(std::move(result));
                    }
                    shared->ready.notify_one();
                });
                return true;
            });
    }

    // The next result in the order of completion; none once every pushed
    // operation has been taken (an operation that threw gives nothing).
    [[nodiscard]] std::optional<T> next() {
        while (outstanding_ > 0) {
            std::unique_lock lock(shared_->mutex);
            shared_->ready.wait(lock, [&] { return !shared_->finished.empty(); });
            std::optional<T> result = std::move(shared_->finished.front());
            shared_->finished.pop_front();
            --outstanding_;
            if (result) {
                return result;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::size_t size() const { return outstanding_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::optional<T>> finished;
        std::atomic<bool> stopped{false};
    };

    std::shared_ptr<Runtime> runtime_;
    std::shared_ptr<Permits> permits_;
    std::shared_ptr<Shared> shared_;
    std::size_t outstanding_ = 0;
};

}  // namespace gs::framework
