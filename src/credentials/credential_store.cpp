/*
 * Loads, saves and deletes two kinds of secret in the secret store: a Discogs token for each user
 * and one catalog DSN. Each public function builds the entry for its account and hands it, still
 * as an expected, to a shared helper that checks it before touching the store. An item that does
 * not exist is no error when loading or deleting; only the two get functions turn it into a
 * message for the user. secret_store supplies the store that callers pass in.
 */
#include "credentials/credential_store.hpp"

#include "base/unicode.hpp"

namespace gs::credentials {
namespace {

using secrets::SecretEntry;
using secrets::SecretErrorKind;
using secrets::SecretStore;

constexpr const char* kNoToken = "No hay token local de Discogs. Ve a Settings y guarda un personal access token.";
constexpr const char* kNoDsn =
    "No hay DSN local del catalogo. Ve a Settings y configura la conexion a discogs_catalog.";

// Where no secure storage was kept: every call fails as an unreachable storage.
class NoSecretStore final : public SecretStore {
public:
    std::expected<std::string, secrets::SecretError> read(const SecretEntry&) override { return fail(); }
    std::expected<void, secrets::SecretError> write(const SecretEntry&, std::string_view) override { return fail(); }
    std::expected<void, secrets::SecretError> remove(const SecretEntry&) override { return fail(); }

private:
    // The kind must not be no_entry: load and remove take that for an ordinary absent item, and
    // the user would be told to save a token when it is the storage that is missing.
    static std::unexpected<secrets::SecretError> fail() {
        return std::unexpected(secrets::SecretError{SecretErrorKind::no_storage_access, "no secure storage is set up"});
    }
};

// Every entry shares one service name, so the account text alone keeps the secrets apart.
std::expected<SecretEntry, std::string> entry_for(const std::string& account) {
    auto entry = secrets::make_secret_entry(kCredentialService, account);
    if (!entry) {
        return std::unexpected(entry.error().message());
    }
    return std::move(*entry);
}

// Gives an empty string when nothing was ever saved, and an error only when the entry or the
// storage failed. Callers have to test for empty themselves or go through require.
std::expected<std::string, std::string> load(SecretStore& secrets,
                                             const std::expected<SecretEntry, std::string>& entry) {
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto data = secrets.read(*entry);
    if (!data) {
        if (data.error().kind == SecretErrorKind::no_entry) {
            return std::string();
        }
        return std::unexpected(data.error().message());
    }
    return std::move(*data);
}

// Deleting an item that is not there succeeds, so a repeated delete does no harm.
std::expected<void, std::string> remove(SecretStore& secrets, const SecretEntry& entry) {
    auto removed = secrets.remove(entry);
    if (!removed && removed.error().kind != SecretErrorKind::no_entry) {
        return std::unexpected(removed.error().message());
    }
    return {};
}

// Saving a blank text deletes the item, which is how a cleared field removes its secret. Otherwise
// the trimmed text is written: "  abc " is stored as "abc".
std::expected<void, std::string> save(SecretStore& secrets, const std::expected<SecretEntry, std::string>& entry,
                                      const std::string& text) {
    if (!entry) {
        return std::unexpected(entry.error());
    }
    const auto trimmed = base::trim(text);
    if (trimmed.empty()) {
        return remove(secrets, *entry);
    }
    auto written = secrets.write(*entry, trimmed);
    if (!written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

std::expected<void, std::string> erase(SecretStore& secrets, const std::expected<SecretEntry, std::string>& entry) {
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return remove(secrets, *entry);
}

// The stored data when it is not blank; `missing` when there is no item or
// only a blank one.
std::expected<std::string, std::string> require(SecretStore& secrets,
                                                const std::expected<SecretEntry, std::string>& entry,
                                                const char* missing) {
    auto data = load(secrets, entry);
    // load gives an empty string for an absent item, so this one test covers both cases. A storage
    // error skips it and reaches the caller with its own text.
    if (data && base::is_blank(*data)) {
        return std::unexpected(missing);
    }
    return data;
}

}  // namespace

// The store is registered under the base type, whatever its real class, because secret_store looks
// it up by that type.
bool keep_secret_store(framework::StateManager& state, std::shared_ptr<SecretStore> store) {
    return state.manage<SecretStore>(std::move(store));
}

SecretStore& secret_store(const framework::AppHandle& app) {
    if (auto kept = app.try_state<SecretStore>()) {
        return *kept;  // managed state lives as long as the application
    }
    // Static, so the returned reference stays valid after the call. All callers can share the one
    // object, since it holds no state.
    static NoSecretStore none;
    return none;
}

// User "u42" gets the account "discogs-token:u42", so users of one machine keep separate tokens.
// Changing the prefix would leave the tokens already saved out of reach.
std::expected<SecretEntry, std::string> discogs_entry(const std::string& user_id) {
    return entry_for("discogs-token:" + user_id);
}

// The account holds no user id, so the DSN is shared by all users of the application.
std::expected<SecretEntry, std::string> catalog_dsn_entry() { return entry_for("catalog-dsn"); }

std::expected<std::string, std::string> load_discogs_token(SecretStore& secrets, const std::string& user_id) {
    return load(secrets, discogs_entry(user_id));
}

std::expected<void, std::string> save_discogs_token(SecretStore& secrets, const std::string& user_id,
                                                    const std::string& token) {
    return save(secrets, discogs_entry(user_id), token);
}

std::expected<void, std::string> delete_discogs_token(SecretStore& secrets, const std::string& user_id) {
    return erase(secrets, discogs_entry(user_id));
}

std::expected<std::string, std::string> load_catalog_dsn(SecretStore& secrets) {
    return load(secrets, catalog_dsn_entry());
}

std::expected<void, std::string> save_catalog_dsn(SecretStore& secrets, const std::string& dsn) {
    return save(secrets, catalog_dsn_entry(), dsn);
}

std::expected<void, std::string> delete_catalog_dsn(SecretStore& secrets) {
    return erase(secrets, catalog_dsn_entry());
}

// For callers that cannot go on without a token, such as the start of a remote search;
// load_discogs_token gives an empty string instead of this error.
std::expected<std::string, std::string> get_discogs_token(SecretStore& secrets, const std::string& user_id) {
    return require(secrets, discogs_entry(user_id), kNoToken);
}

std::expected<std::string, std::string> get_catalog_dsn(SecretStore& secrets) {
    auto dsn = require(secrets, catalog_dsn_entry(), kNoDsn);
    if (!dsn) {
        return dsn;
    }
    // save trims as well, but an item that was stored with spaces around it by other means is
    // still returned without them.
    return std::string(base::trim(*dsn));
}

}  // namespace gs::credentials
