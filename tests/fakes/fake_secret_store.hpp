/*
 * Stands in for the platform's secure storage with a map keyed by service and account. The
 * interface methods read, write and remove first log the call, then return an injected failure if
 * one is set, and only then touch the map. The helpers put, get and items go straight to the map,
 * so a test can prepare and inspect it without adding to the log or meeting a failure.
 */
#pragma once
// An in-process secure storage with injectable failures. Items hold raw
// bytes, so tests can plant data that is not UTF-8 as other software might.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "secrets/secret_store.hpp"

namespace gs::fakes {

class FakeSecretStore final : public secrets::SecretStore {
public:
    using Key = std::pair<std::string, std::string>;  // service, account

    // Failures answered by every later call of that operation.
    std::optional<secrets::SecretError> read_failure;
    std::optional<secrets::SecretError> write_failure;
    // The three failure fields are not covered by the mutex, so set them while no other thread is
    // using the store.
    std::optional<secrets::SecretError> remove_failure;

    void put(const std::string& service, const std::string& account, std::string bytes) {
        std::lock_guard lock(mutex_);
        items_[{service, account}] = std::move(bytes);
    }
    [[nodiscard]] std::optional<std::string> get(const std::string& service, const std::string& account) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find({service, account});
        return it == items_.end() ? std::nullopt : std::optional(it->second);
    }
    [[nodiscard]] std::map<Key, std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // "read discogs-token:u", "write catalog-dsn", ...
    [[nodiscard]] std::vector<std::string> calls() const {
        // Entries hold the account but not the service, so equal accounts of two services look the
        // same here.
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::expected<std::string, secrets::SecretError> read(const secrets::SecretEntry& entry) override {
        std::lock_guard lock(mutex_);
        // Logged before the failure check, so failed attempts appear in calls() too.
        calls_.push_back("read " + entry.account);
        if (read_failure) {
            return std::unexpected(*read_failure);
        }
        auto it = items_.find({entry.service, entry.account});
        if (it == items_.end()) {
            return std::unexpected(secrets::SecretError{secrets::SecretErrorKind::no_entry, {}});
        }
        // Only read checks the encoding; get returns the same bytes unchecked.
        if (!base::is_valid_utf8(it->second)) {
            return std::unexpected(secrets::SecretError{secrets::SecretErrorKind::bad_encoding, {}});
        }
        return it->second;
    }

    std::expected<void, secrets::SecretError> write(const secrets::SecretEntry& entry, std::string_view data) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("write " + entry.account);
        // Returning here leaves an existing item with its old value.
        if (write_failure) {
            return std::unexpected(*write_failure);
        }
        items_[{entry.service, entry.account}] = std::string(data);
        return {};
    }

    std::expected<void, secrets::SecretError> remove(const secrets::SecretEntry& entry) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("remove " + entry.account);
        if (remove_failure) {
            return std::unexpected(*remove_failure);
        }
        // erase returns the number of items removed, so zero means that the entry did not exist.
        if (items_.erase({entry.service, entry.account}) == 0) {
            return std::unexpected(secrets::SecretError{secrets::SecretErrorKind::no_entry, {}});
        }
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::vector<std::string> calls_;
};

}  // namespace gs::fakes
