/*
 * Keeps secrets in the desktop's Secret Service through blocking libsecret calls. Each of read,
 * write and remove starts in find_items, which connects, searches by the entry's two attributes
 * with an unlock request, and hands back the connection together with the matches. A null match
 * list means no item: read and remove report no_entry, while write stores a new one. C errors
 * arrive through a raw GError pointer that checked() takes over and sorts into a SecretError; the
 * unique_ptr aliases release the other library objects on each return path.
 */
#include "secrets/secret_service.hpp"

#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "base/unicode.hpp"

namespace gs::secrets {
namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// The search hands over both the list nodes and a reference on each item, so both are released
// here.
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Failures that mean the service cannot be reached or the items cannot be
// opened, as opposed to the service failing at what it was asked.
bool is_access_failure(const GError& error) {
    // The codes of a GError mean something only within its domain, so the domain is compared
    // first; an unlisted domain counts as a platform failure.
    if (error.domain == SECRET_ERROR) {
        return error.code == SECRET_ERROR_IS_LOCKED || error.code == SECRET_ERROR_NO_SUCH_OBJECT;
    }
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
            default: return false;
        }
    }
    if (error.domain == G_IO_ERROR) {
        switch (error.code) {
            case G_IO_ERROR_NOT_FOUND:
            case G_IO_ERROR_PERMISSION_DENIED:
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return true;
            default: return false;
        }
    }
    return false;
}

// A null error is allowed and becomes "error code 0", which read uses when a secret stays
// unavailable without a reported reason.
SecretError from_gerror(const GError* error, SecretErrorKind kind) {
    if (error == nullptr) {
        return secret_service_error(kind, {}, 0);
    }
    return secret_service_error(kind, error->message != nullptr ? error->message : "", error->code);
}

SecretError from_gerror(const GError* error) {
    return from_gerror(error, error != nullptr && is_access_failure(*error) ? SecretErrorKind::no_storage_access
                                                                            : SecretErrorKind::platform_failure);
}

std::expected<ServicePtr, SecretError> connect() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) {
        // Whatever keeps us from the service, the storage is out of reach.
        return std::unexpected(from_gerror(error.get(), SecretErrorKind::no_storage_access));
    }
    return service;
}

// No schema: the search and the items stored carry only these two attributes,
// so items of other software with the same two attributes match as well.
TablePtr attributes_of(const SecretEntry& entry) {
    // The table has no destroy functions and stores bare pointers into the entry, so the entry
    // must outlive it. The const_casts only satisfy the C signature; keys and values are not
    // modified.
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    return table;
}

// The outcome of a call that reported through `raw`; takes the error.
std::expected<void, SecretError> checked(GError* raw) {
    // Success is judged by the error pointer alone; the boolean results of the libsecret calls are
    // not looked at. A null `raw` gives success.
    ErrorPtr error(raw);
    if (error) {
        return std::unexpected(from_gerror(error.get()));
    }
    return {};
}

// The items with the entry's two attributes, unlocked where the service can.
struct Found {
    // Members are destroyed in reverse order, so the items are released before the service they
    // came from.
    ServicePtr service;
    ItemList items;  // null when nothing matches
};

// The caller's flags decide how much comes back: without SECRET_SEARCH_ALL libsecret returns at
// most one match, and without SECRET_SEARCH_LOAD_SECRETS the search does not load the items' data.
std::expected<Found, SecretError> find_items(const SecretEntry& entry, int flags) {
    auto service = connect();
    if (!service) {
        return std::unexpected(service.error());
    }
    auto attributes = attributes_of(entry);
    GError* raw = nullptr;
    ItemList items(secret_service_search_sync(service->get(), nullptr, attributes.get(),
                                              static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK), nullptr,
                                              &raw));
    if (auto searched = checked(raw); !searched) {
        return std::unexpected(searched.error());
    }
    return Found{std::move(*service), std::move(items)};
}

class SecretServiceStore final : public SecretStore {
public:
    std::expected<std::string, SecretError> read(const SecretEntry& entry) override {
        // One match is enough to read, so SECRET_SEARCH_ALL is left out and the first list node is
        // used.
        auto found = find_items(entry, SECRET_SEARCH_LOAD_SECRETS);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!found->items) {
            return std::unexpected(SecretError{SecretErrorKind::no_entry, {}});
        }
        auto* item = static_cast<SecretItem*>(found->items->data);
        // secret_item_get_secret returns a new reference, or null when no secret is loaded, and
        // makes no call to the service.
        ValuePtr value(secret_item_get_secret(item));
        if (!value) {
            // Still locked after the search's unlock attempt, or not loaded:
            // ask once more so that the service says why.
            GError* raw = nullptr;
            secret_item_load_secret_sync(item, nullptr, &raw);
            if (auto loaded = checked(raw); !loaded) {
                return std::unexpected(loaded.error());
            }
            value.reset(secret_item_get_secret(item));
            if (!value) {
                return std::unexpected(from_gerror(nullptr, SecretErrorKind::no_storage_access));
            }
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // The explicit length keeps bytes after an embedded NUL; a null pointer is replaced by an
        // empty string with length 0.
        std::string text(data != nullptr ? data : "", data != nullptr ? length : 0);
        if (!base::is_valid_utf8(text)) {
            return std::unexpected(SecretError{SecretErrorKind::bad_encoding, {}});
        }
        return text;
    }

    std::expected<void, SecretError> write(const SecretEntry& entry, std::string_view data) override {
        auto found = find_items(entry, SECRET_SEARCH_ALL);
        if (!found) {
            return std::unexpected(found.error());
        }
        ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        GError* raw = nullptr;
        if (!found->items) {
            auto attributes = attributes_of(entry);
            // The label is only what keyring browsers show; it names the service, never the account.
            secret_service_store_sync(found->service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                      entry.service.c_str(), value.get(), nullptr, &raw);
        } else {
            // Duplicates (possible here, not in a keychain) all get the new data,
            // so a later read sees it whichever of them it finds first.
            for (GList* node = found->items.get(); node != nullptr && raw == nullptr; node = node->next) {
                // The loop ends at the first failure, since a GError pointer that is already set
                // must not be passed to another call. Items before it then hold the new data, and
                // those after it are not touched: with three matches and a failure on the second,
                // the first is changed and the third keeps its old data.
                secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value.get(), nullptr, &raw);
            }
        }
        return checked(raw);
    }

    std::expected<void, SecretError> remove(const SecretEntry& entry) override {
        // SECRET_SEARCH_ALL makes this remove each duplicate; one left behind would still be found
        // by the next read.
        auto found = find_items(entry, SECRET_SEARCH_ALL);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!found->items) {
            return std::unexpected(SecretError{SecretErrorKind::no_entry, {}});
        }
        GError* raw = nullptr;
        for (GList* node = found->items.get(); node != nullptr && raw == nullptr; node = node->next) {
            // As in write, the first failure stops the loop, and items deleted before it stay
            // deleted.
            secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw);
        }
        return checked(raw);
    }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service() {
    // Initialisation of a function-local static is thread-safe, and the store has no fields, so
    // threads share one object without a lock.
    static const auto store = std::make_shared<SecretServiceStore>();
    return store;
}

SecretError secret_service_error(SecretErrorKind kind, std::string_view message, int code) {
    if (message.empty()) {
        return SecretError{kind, "error code " + std::to_string(code)};
    }
    return SecretError{kind, std::string(message)};
}

}  // namespace gs::secrets
