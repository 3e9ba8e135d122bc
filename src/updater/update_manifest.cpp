/*
 * Reads the text of an update manifest into an `UpdaterManifest` through tables of fields.
 * `read_updater_manifest` parses the text and gives the document to the record reader with
 * `kManifestFields`; the map reader handles `platforms` and calls the platform reader for each
 * entry. The fields are all marked optional, which leaves it to the update check to decide what a
 * usable manifest must hold. `trim_option` helps there by making blank text count as absent.
 */
#include "updater/update_manifest.hpp"

#include <array>

#include "base/json_record.hpp"
#include "base/unicode.hpp"

namespace gs::base {

// Only declared here, because the body needs `kPlatformFields` from further down. The declaration
// has to come before the field tables, whose use of the type needs this specialization.
template <>
struct ValueReader<updater::UpdaterManifestPlatform, OrderedJson> {
    static std::expected<updater::UpdaterManifestPlatform, std::string> read(const OrderedJson& value);
};

// A map of records: every member read in text order, a repeated key keeping its later value.
template <class T>
struct ValueReader<std::map<std::string, T>, OrderedJson> {
    static std::expected<std::map<std::string, T>, std::string> read(const OrderedJson& value) {
        if (!value.is_object()) {
            return std::unexpected(invalid_type(value, "a map"));
        }
        std::map<std::string, T> out;
        for (const auto& [key, member] : value.items()) {
            auto item = ValueReader<T, OrderedJson>::read(member);
            // One unreadable member fails the whole map, so a malformed entry for another system
            // also makes the manifest unreadable on this one.
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            // `insert` would keep the earlier value of a repeated key. Both values are read in any
            // case, so a malformed first one fails the map even when a good one follows.
            out.insert_or_assign(key, std::move(*item));
        }
        return out;
    }
};

}  // namespace gs::base

namespace gs::updater {

using base::OrderedJson;
using base::Presence;

namespace {

constexpr std::array kPlatformFields{
    base::field<&UpdaterManifestPlatform::url, OrderedJson>("url", Presence::optional),
    base::field<&UpdaterManifestPlatform::signature, OrderedJson>("signature", Presence::optional),
};

constexpr std::array kManifestFields{
    base::field<&UpdaterManifest::version, OrderedJson>("version", Presence::optional),
    base::field<&UpdaterManifest::notes, OrderedJson>("notes", Presence::optional),
    base::field<&UpdaterManifest::pub_date, OrderedJson>("pub_date", Presence::optional),
    base::field<&UpdaterManifest::required, OrderedJson>("required", Presence::optional),
    base::field<&UpdaterManifest::minimum_version, OrderedJson>("minimum_version", Presence::optional),
    base::field<&UpdaterManifest::platforms, OrderedJson>("platforms", Presence::optional),
};

}  // namespace

}  // namespace gs::updater

namespace gs::base {

std::expected<updater::UpdaterManifestPlatform, std::string>
ValueReader<updater::UpdaterManifestPlatform, OrderedJson>::read(const OrderedJson& value) {
    return read_record(value, "UpdaterManifestPlatform",
                       std::span<const Field<updater::UpdaterManifestPlatform, OrderedJson>>(updater::kPlatformFields));
}

}  // namespace gs::base

namespace gs::updater {

std::expected<UpdaterManifest, std::string> read_updater_manifest(std::string_view text) {
    // Repeated keys survive this parse, which lets the readers meet each of them and settle which
    // value counts.
    auto document = base::parse_keeping_duplicates(text);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    return base::read_record(*document, "UpdaterManifest",
                             std::span<const base::Field<UpdaterManifest, OrderedJson>>(kManifestFields));
}

// " 1.2.0 " becomes "1.2.0", and text of spaces alone becomes none, so callers need a single test
// for missing and blank.
std::optional<std::string> trim_option(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto trimmed = base::trim(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace gs::updater
