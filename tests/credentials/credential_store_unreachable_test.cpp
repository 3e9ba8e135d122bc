// The credential commands when the Secret Service cannot be reached (ctest
// points DBUS_SESSION_BUS_ADDRESS at a socket that does not exist).
#include "credentials/credential_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "secrets/secret_service.hpp"

namespace {

using namespace gs::credentials;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reduces a result to its error text, with "" for success. An operation that wrongly succeeded
// then fails the prefix check below.
std::string failure(std::expected<void, std::string> result) { return result ? "" : result.error(); }
// The value of a successful load is dropped, so it cannot be mistaken for an error text.
std::string failure(std::expected<std::string, std::string> result) { return result ? "" : result.error(); }

TEST(CredentialStoreUnreachable, EveryOperationAnswersTheAccessText) {
    // This is the service from the secrets code and not a fake, so the texts come from a real
    // failed attempt to connect. Blank saves are included because they remove instead of writing.
    auto& secrets = *gs::secrets::secret_service();
    const std::string texts[] = {
        failure(load_discogs_token(secrets, "user-7")),
        failure(save_discogs_token(secrets, "user-7", "sekrit")),
        failure(save_discogs_token(secrets, "user-7", "")),
        failure(delete_discogs_token(secrets, "user-7")),
        failure(get_discogs_token(secrets, "user-7")),
        failure(load_catalog_dsn(secrets)),
        failure(save_catalog_dsn(secrets, "sekrit")),
        failure(save_catalog_dsn(secrets, " ")),
        failure(delete_catalog_dsn(secrets)),
        failure(get_catalog_dsn(secrets)),
    };
    for (const auto& text : texts) {
        EXPECT_THAT(text, StartsWith("Couldn't access platform secure storage: "));
        // Being longer than the prefix means that a reason follows it.
        EXPECT_GT(text.size(), std::string("Couldn't access platform secure storage: ").size());
        // The reason must name neither the user, the secret nor the account.
        EXPECT_THAT(text, Not(HasSubstr("user-7")));
        EXPECT_THAT(text, Not(HasSubstr("sekrit")));
        EXPECT_THAT(text, Not(HasSubstr("discogs-token")));
        EXPECT_THAT(text, Not(HasSubstr("catalog-dsn")));
    }
}

}  // namespace
