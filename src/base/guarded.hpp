#pragma once
// A value behind a mutex that remembers when a holder failed abruptly.
//
// A guard released while an exception unwinds marks the lock damaged; from
// then on every `lock()` answers nothing and the value is left untouched, so
// callers answer their own fixed message instead of working on half-changed
// data.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace gs::base {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
                owner_->damaged_.store(true);
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Nothing when the lock is damaged.
    [[nodiscard]] std::optional<Guard> lock() {
        std::unique_lock<std::mutex> held(mutex_);
        if (damaged_.load()) {
            return std::nullopt;
        }
        return Guard(this, std::move(held));
    }

    [[nodiscard]] bool damaged() const { return damaged_.load(); }
    // For tests: behave as if a holder had failed.
    void mark_damaged() { damaged_.store(true); }

private:
    std::mutex mutex_;
    std::atomic<bool> damaged_{false};
    T value_{};
};

}  // namespace gs::base
