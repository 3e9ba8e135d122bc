/*
 * Talks to the Secret Service through libsecret's blocking calls, so tests can plant, list and
 * delete items without the code under test, and runs a private dbus-daemon for the case of a bus
 * without services. The item helpers follow one path: connect, build an attribute table, make the
 * call, release what was taken, and only then turn a GError into an exception. EmptyBus owns a
 * temporary folder and a child process from construction to destruction.
 */
#include "support/keyring.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gs::testing {
namespace {

// The table borrows the map's strings and has no destroy functions, so the map must outlive it and
// must not change meanwhile. The caller releases the table.
GHashTable* table_of(const std::map<std::string, std::string>& attributes) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

// The caller owns the returned reference and must unref it.
SecretService* service_or_throw() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        // Copied before the error is cleared, since clearing frees the text.
        std::string message = error != nullptr ? error->message : "no service";
        g_clear_error(&error);
        throw std::runtime_error("Secret Service: " + message);
    }
    return service;
}

// Takes ownership of the error and frees it before throwing. Since it may throw, callers release
// their GLib objects first; nothing would do so afterwards.
void check(GError* error, const char* what) {
    if (error != nullptr) {
        std::string message = std::string(what) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace

bool keyring_reachable() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        return false;
    }
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Does nothing when no error was set, so both outcomes can share it.
    g_clear_error(&error);
    if (service == nullptr) {
        return false;
    }
    g_object_unref(service);
    return true;
}

std::string unique_name(const std::string& prefix) {
    std::random_device device;
    return prefix + std::to_string(::getpid()) + "-" + std::to_string(device());
}

void plant_item(const std::map<std::string, std::string>& attributes, const std::string& data) {
    SecretService* service = service_or_throw();
    GHashTable* table = table_of(attributes);
    // The explicit length lets the data hold zero bytes.
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GError* error = nullptr;
    secret_service_store_sync(service, nullptr, table, SECRET_COLLECTION_DEFAULT, "planted by a test", value, nullptr,
                              &error);
    secret_value_unref(value);
    g_hash_table_unref(table);
    g_object_unref(service);
    check(error, "store");
}

std::vector<RawItem> find_raw_items(const std::map<std::string, std::string>& attributes) {
    SecretService* service = service_or_throw();
    GHashTable* table = table_of(attributes);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, nullptr, table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(table);
    g_object_unref(service);
    check(error, "search");
    std::vector<RawItem> found;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        RawItem raw;
        GHashTable* item_attributes = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, item_attributes);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            // Copies both strings, so the table can be released right after the loop.
            raw.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        g_hash_table_unref(item_attributes);
        // An item whose secret was not loaded gives null here and is listed with empty data.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            raw.data.assign(bytes, length);
            secret_value_unref(secret);
        }
        gchar* label = secret_item_get_label(item);
        raw.label = label != nullptr ? label : "";
        g_free(label);
        found.push_back(std::move(raw));
    }
    // The list owns a reference to each item, so the items are released together with the nodes.
    g_list_free_full(items, g_object_unref);
    return found;
}

void delete_raw_items(const std::map<std::string, std::string>& attributes) {
    SecretService* service = service_or_throw();
    GHashTable* table = table_of(attributes);
    GError* error = nullptr;
    secret_service_clear_sync(service, nullptr, table, nullptr, &error);
    g_hash_table_unref(table);
    g_object_unref(service);
    check(error, "clear");
}

// Writes a bus configuration, starts the daemon with its standard output on a pipe and reads the
// address from there. When the constructor returns, the daemon has reported its address, so
// clients can connect without retrying.
EmptyBus::EmptyBus() {
    char pattern[] = "/tmp/gs-empty-bus.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << dir_
                          << "/bus</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon is told to print its address on descriptor 1, so the pipe's write end goes there.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // It warns about fd limits it may not raise; nothing the tests need.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config_arg = "--config-file=" + config;
    // With --nofork the daemon stays in the spawned process, so the pid kept below is the one to
    // signal and wait for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawnp returns the error number itself, with 0 for success.
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start dbus-daemon");
    }
    pid_ = pid;
    // The daemon prints its address once it listens.
    char ch = 0;
    // Stops at the newline or at end of file. The parent's write end is already closed, so a
    // daemon that exits early ends the loop instead of leaving it blocked.
    while (::read(pipe_fds[0], &ch, 1) == 1 && ch != '\n') {
        address_.push_back(ch);
    }
    ::close(pipe_fds[0]);
    // No address means the start failed. The child is stopped and reaped here because the
    // destructor does not run for an object whose constructor throws.
    if (address_.empty()) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("dbus-daemon printed no address");
    }
}

EmptyBus::~EmptyBus() {
    // The check matters: kill with the initial value of -1 would signal every process this user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor. By now the daemon has been waited for.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace gs::testing
