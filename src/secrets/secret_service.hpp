#pragma once
// The freedesktop Secret Service (through libsecret) as the secure storage.
//
// Items carry exactly two attributes, "service" and "account", and match
// items that other software stored with the same two attributes, whatever
// else those carry. Every call blocks the calling thread until the service
// answers; any thread may call.
#include <memory>
#include <string_view>

#include "secrets/secret_store.hpp"

namespace gs::secrets {

// The process-wide Secret Service store.
[[nodiscard]] std::shared_ptr<SecretStore> secret_service();

// The error of a failed call: the service's message, or "error code {code}"
// when it has none.
[[nodiscard]] SecretError secret_service_error(SecretErrorKind kind, std::string_view message, int code);

}  // namespace gs::secrets
