#pragma once
// The user's Discogs tokens and the catalog connection string, kept in the
// platform's secure storage and nowhere else: every call goes to the storage,
// so a value saved in Settings is used by the next command without a restart.
//
// Error texts never carry the secret, the user id or the account name.
#include <expected>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "secrets/secret_store.hpp"

namespace gs::credentials {

inline constexpr const char* kCredentialService = "discogs-grooveseek";

// The secure storage is managed state of the application: the shell keeps the
// Secret Service there, tests a fake. False when one is already kept.
bool keep_secret_store(framework::StateManager& state, std::shared_ptr<secrets::SecretStore> store);
// The kept storage; without one every call fails as an unreachable storage.
[[nodiscard]] secrets::SecretStore& secret_store(const framework::AppHandle& app);

// Entry of "discogs-token:" + user id; the id is used exactly as given.
[[nodiscard]] std::expected<secrets::SecretEntry, std::string> discogs_entry(const std::string& user_id);
// Entry of "catalog-dsn", one for the whole desktop account.
[[nodiscard]] std::expected<secrets::SecretEntry, std::string> catalog_dsn_entry();

// Command bodies. Loads answer the data as stored, "" when there is none;
// saves store the trimmed text and remove the item when it is blank.
[[nodiscard]] std::expected<std::string, std::string> load_discogs_token(secrets::SecretStore& secrets,
                                                                         const std::string& user_id);
[[nodiscard]] std::expected<void, std::string> save_discogs_token(secrets::SecretStore& secrets,
                                                                  const std::string& user_id, const std::string& token);
[[nodiscard]] std::expected<void, std::string> delete_discogs_token(secrets::SecretStore& secrets,
                                                                    const std::string& user_id);
[[nodiscard]] std::expected<std::string, std::string> load_catalog_dsn(secrets::SecretStore& secrets);
[[nodiscard]] std::expected<void, std::string> save_catalog_dsn(secrets::SecretStore& secrets, const std::string& dsn);
[[nodiscard]] std::expected<void, std::string> delete_catalog_dsn(secrets::SecretStore& secrets);

// For the commands that need a credential before any other work.
// The token is answered as stored; the DSN trimmed.
[[nodiscard]] std::expected<std::string, std::string> get_discogs_token(secrets::SecretStore& secrets,
                                                                        const std::string& user_id);
[[nodiscard]] std::expected<std::string, std::string> get_catalog_dsn(secrets::SecretStore& secrets);

}  // namespace gs::credentials
