#pragma once
// A loopback update server: manifests at "/updates/latest.json" and archives
// under "/files/", signed by a key pair made for the test.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fakes/http_fake.hpp"
#include "updater/minisign.hpp"

namespace gs::fakes {

class UpdateServer {
public:
    UpdateServer();

    [[nodiscard]] HttpFake& http() { return http_; }
    [[nodiscard]] std::string manifest_url() const { return http_.base() + "/updates/latest.json"; }
    // The base64 of the public key file, as UPDATER_PUBKEY takes it.
    [[nodiscard]] std::string pubkey() const { return updater::encode_minisign_public_key(keys_.public_key); }
    [[nodiscard]] const updater::MinisignKeyPair& keys() const { return keys_; }

    void manifest(const base::Json& manifest);
    // Serves `bytes` at "/files/{name}"; answers its address.
    std::string archive(const std::string& name, std::string bytes);
    // The manifest's `signature` for `bytes`: base64 of the signature file.
    [[nodiscard]] std::string signature(std::string_view bytes, std::string_view trusted_comment = "timestamp:0") const;

    // A manifest announcing `version` with a signed archive of `bytes` for this platform.
    void publish(const std::string& version, std::string bytes);

private:
    HttpFake http_;
    updater::MinisignKeyPair keys_;
};

}  // namespace gs::fakes
