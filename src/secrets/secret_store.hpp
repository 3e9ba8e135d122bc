#pragma once
// Access to the platform's secure storage: one secret per (service, account).
//
// The application's credentials live in the desktop's Secret Service; the
// interface lets tests put an in-process store in its place.
#include <expected>
#include <string>
#include <string_view>

namespace gs::secrets {

enum class SecretErrorKind {
    no_entry,           // no item matches
    no_storage_access,  // the storage is missing, unreachable or locked
    platform_failure,   // any other failure of the storage
    bad_encoding,       // the item's data is not UTF-8
};

struct SecretError {
    SecretErrorKind kind = SecretErrorKind::platform_failure;
    // The storage's own message, or "error code {n}"; used by the two kinds
    // whose display text has a placeholder.
    std::string detail;

    // The text the pages see, e.g. "Couldn't access platform secure storage: {detail}".
    [[nodiscard]] std::string message() const;
    friend bool operator==(const SecretError&, const SecretError&) = default;
};

// Names one item; holds no connection and no lock.
struct SecretEntry {
    std::string service;
    std::string account;
};

// Fails only for an empty service or account name.
[[nodiscard]] std::expected<SecretEntry, SecretError> make_secret_entry(std::string_view service,
                                                                        std::string_view account);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's data as UTF-8 text.
    [[nodiscard]] virtual std::expected<std::string, SecretError> read(const SecretEntry& entry) = 0;
    // Replaces the data of the existing item, or adds a new one.
    [[nodiscard]] virtual std::expected<void, SecretError> write(const SecretEntry& entry, std::string_view data) = 0;
    [[nodiscard]] virtual std::expected<void, SecretError> remove(const SecretEntry& entry) = 0;
};

}  // namespace gs::secrets
