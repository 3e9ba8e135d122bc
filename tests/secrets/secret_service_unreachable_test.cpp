// The Secret Service layer when there is no service to reach. Runs in its own
// processes: libsecret keeps its connection for the life of a process.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "secrets/secret_service.hpp"
#include "support/keyring.hpp"

namespace {

using gs::secrets::SecretEntry;
using gs::secrets::SecretError;
using gs::secrets::SecretErrorKind;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

void expect_no_access(const SecretError& error) {
    EXPECT_EQ(error.kind, SecretErrorKind::no_storage_access);
    EXPECT_FALSE(error.detail.empty());
    EXPECT_THAT(error.message(), StartsWith("Couldn't access platform secure storage: "));
    EXPECT_THAT(error.message(), Not(HasSubstr("account-secret-name")));
    EXPECT_THAT(error.message(), Not(HasSubstr("sekrit")));
}

void expect_every_operation_fails_without_access() {
    auto& store = *gs::secrets::secret_service();
    const SecretEntry entry{"grooveseek-layer-test", "account-secret-name"};
    auto read = store.read(entry);
    ASSERT_FALSE(read);
    expect_no_access(read.error());
    auto written = store.write(entry, "sekrit");
    ASSERT_FALSE(written);
    expect_no_access(written.error());
    auto removed = store.remove(entry);
    ASSERT_FALSE(removed);
    expect_no_access(removed.error());
}

// ctest points DBUS_SESSION_BUS_ADDRESS at a socket that does not exist.
TEST(SecretServiceUnreachable, NoBusAtTheSessionAddress) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    ASSERT_THAT(address, HasSubstr("grooveseek-no-bus"));
    expect_every_operation_fails_without_access();
}

TEST(SecretServiceUnreachable, BusWithoutASecretService) {
    gs::testing::EmptyBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    expect_every_operation_fails_without_access();
}

}  // namespace
