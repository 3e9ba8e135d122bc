/*
 * Puts storage errors into display text and checks the two names before a SecretEntry is made.
 */
#include "secrets/secret_store.hpp"

namespace gs::secrets {

std::string SecretError::message() const {
    switch (kind) {
        case SecretErrorKind::no_entry: return "No matching entry found in secure storage";
        case SecretErrorKind::no_storage_access: return "Couldn't access platform secure storage: " + detail;
        case SecretErrorKind::bad_encoding: return "Data is not UTF-8 encoded";
        // Leaves the switch for the last return, which also gives the function a result for a
        // value outside the enumerators.
        case SecretErrorKind::platform_failure: break;
    }
    return "Platform secure storage failure: " + detail;
}

std::expected<SecretEntry, SecretError> make_secret_entry(std::string_view service, std::string_view account) {
    // When both names are empty, the error names the service.
    if (service.empty()) {
        return std::unexpected(SecretError{SecretErrorKind::platform_failure, "the service name is empty"});
    }
    if (account.empty()) {
        return std::unexpected(SecretError{SecretErrorKind::platform_failure, "the account name is empty"});
    }
    return SecretEntry{std::string(service), std::string(account)};
}

}  // namespace gs::secrets
