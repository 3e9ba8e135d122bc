/*
 * Puts an update feed on top of HttpFake by registering fixed answers for a manifest and its
 * archives, signed with a key pair generated for each server. publish ties the steps together:
 * sign, serve the archive, then announce it.
 */
#include "fakes/update_server.hpp"

#include "updater/update_component.hpp"

namespace gs::fakes {

UpdateServer::UpdateServer() : keys_(updater::generate_minisign_key_pair()) {}

void UpdateServer::manifest(const base::Json& manifest) {
    http_.answer("/updates/latest.json", FakeAnswer::json(manifest));
}

std::string UpdateServer::archive(const std::string& name, std::string bytes) {
    http_.answer("/files/" + name, FakeAnswer::text(200, std::move(bytes), "application/gzip"));
    return http_.base() + "/files/" + name;
}

std::string UpdateServer::signature(std::string_view bytes, std::string_view trusted_comment) const {
    return updater::encode_base64(updater::sign_minisign(keys_, bytes, trusted_comment));
}

void UpdateServer::publish(const std::string& version, std::string bytes) {
    // Must come before the archive call, which moves `bytes` away.
    const auto signed_by = signature(bytes, "timestamp:0\tfile:grooveseek-" + version + ".tar.gz");
    const auto url = archive("grooveseek-" + version + ".tar.gz", std::move(bytes));
    // Set last, so a client that reads the new version from the manifest finds its archive already
    // served.
    manifest({{"version", version},
              {"notes", "Version " + version},
              {"pub_date", "2026-12-16T12:00:00Z"},
              {"platforms", {{std::string(updater::platform_key), {{"url", url}, {"signature", signed_by}}}}}});
}

}  // namespace gs::fakes
