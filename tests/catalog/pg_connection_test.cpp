// The PostgreSQL wrapper and the catalog connection against real servers.
#include "catalog/pg_connection.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog_connection.hpp"
#include "support/pg_test_server.hpp"

namespace {

using gs::catalog::connect_catalog;
using gs::catalog::PgConnection;
using gs::catalog::PgParam;
using testing::HasSubstr;

class PgConnectionTest : public gs::testing::PgTest {
protected:
    PgConnection connect() {
        auto connection = connect_catalog(server.dsn());
        EXPECT_TRUE(connection.has_value()) << connection.error().text;
        return std::move(*connection);
    }
};

TEST_F(PgConnectionTest, ReadsEachColumnByTypeAndNull) {
    auto db = connect();
    auto result = db.query(
        "SELECT 9000000000::bigint AS big, 7::integer AS small, 3::smallint AS tiny, NULL::integer AS none, "
        "1.25::float8 AS d, 'Infinity'::float8 AS inf, true AS yes, 'Ça \"va\"'::text AS t, 'x'::varchar AS v, "
        "'{\"a\": 1}'::jsonb AS j, ARRAY['a', 'b c', '\"q\"', 'back\\slash', '', 'NULL', '{x,y}']::text[] AS list, "
        "ARRAY[]::text[] AS empty, NULL::text[] AS nolist");
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(result->rows(), 1);
    const auto row = result->row(0);
    EXPECT_EQ(row.int64("big").value(), 9000000000);
    EXPECT_EQ(row.int64("small").value(), 7);
    EXPECT_EQ(row.int64("tiny").value(), 3);
    EXPECT_EQ(row.int64("none").value(), std::nullopt);
    EXPECT_EQ(row.float64("d").value(), 1.25);
    EXPECT_EQ(row.float64("inf").value(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(row.boolean("yes").value(), true);
    EXPECT_EQ(row.text("t").value(), "Ça \"va\"");
    EXPECT_EQ(row.text("v").value(), "x");
    EXPECT_EQ(row.text("j").value(), R"({"a": 1})");
    EXPECT_EQ(row.text_array("list").value(),
              (std::vector<std::string>{"a", "b c", "\"q\"", "back\\slash", "", "NULL", "{x,y}"}));
    EXPECT_EQ(row.text_array("empty").value(), std::vector<std::string>{});
    EXPECT_EQ(row.text_array("nolist").value(), std::nullopt);

    // Another type, or no such column, is an error rather than a cast.
    EXPECT_EQ(row.text("big").error(), "column `big` of type 20 cannot be read as text");
    EXPECT_EQ(row.int64("d").error(), "column `d` of type 701 cannot be read as a 64-bit integer");
    EXPECT_EQ(row.boolean("t").error(), "column `t` of type 25 cannot be read as a boolean");
    EXPECT_EQ(row.int64("nothing").error(), "no column named `nothing`");

    auto nulls = db.query("SELECT ARRAY['a', NULL]::text[] AS holes, ARRAY[['a']]::text[] AS square");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->row(0).text_array("holes").error(), "column `holes`: a NULL element cannot be read as a text");
    EXPECT_FALSE(nulls->row(0).text_array("square").has_value());
}

TEST_F(PgConnectionTest, ParametersTravelAsValues) {
    auto db = connect();
    const std::vector<std::string> texts = {"it's", "back\\slash\\", "-- comment", "/* c */", "$1", "ünï ✓", ""};
    for (const auto& text : texts) {
        auto result = db.query_texts("SELECT $1::text AS v, length($1::text) AS n", std::vector<std::string>{text});
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->row(0).text("v").value(), text);
    }
    auto null = db.query("SELECT $1::text IS NULL AS missing", std::vector<PgParam>{PgParam::null()});
    ASSERT_TRUE(null);
    EXPECT_EQ(null->row(0).boolean("missing").value(), true);

    // A text array, cast to the element type the statement needs.
    const std::vector<std::string> ids = {"3", "1", "999"};
    auto releases = db.query("SELECT release_id FROM catalog.releases WHERE release_id = ANY($1::bigint[]) ORDER BY 1",
                             std::vector<PgParam>{PgParam::text_array(ids)});
    ASSERT_TRUE(releases) << releases.error().text;
    ASSERT_EQ(releases->rows(), 2);
    EXPECT_EQ(releases->row(0).int64("release_id").value(), 1);
    EXPECT_EQ(releases->row(1).int64("release_id").value(), 3);

    const std::vector<std::string> odd = {"a,b", "\"x\"", "back\\", "NULL", "{}", " "};
    auto echoed = db.query("SELECT $1::text[] AS list", std::vector<PgParam>{PgParam::text_array(odd)});
    ASSERT_TRUE(echoed) << echoed.error().text;
    EXPECT_EQ(echoed->row(0).text_array("list").value(), odd);
}

TEST_F(PgConnectionTest, ANulInAParameterFailsBeforeAnythingIsSent) {
    auto db = connect();
    ASSERT_TRUE(db.query("CREATE TEMP TABLE seen (v text)"));
    const std::string with_nul("ab\0cd", 5);
    auto inserted = db.query_texts("INSERT INTO seen VALUES ($1)", std::vector<std::string>{with_nul});
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().text, "parameter $1 holds a NUL character, which a PostgreSQL text cannot hold");
    EXPECT_FALSE(inserted.error().server);
    const std::vector<std::string> list = {"x", with_nul};
    EXPECT_FALSE(
        db.query("INSERT INTO seen SELECT unnest($1::text[])", std::vector<PgParam>{PgParam::text_array(list)}));
    auto count = db.query("SELECT count(*) AS n FROM seen");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->row(0).int64("n").value(), 0);
}

TEST_F(PgConnectionTest, ServerErrorsCarryTheirReport) {
    auto db = connect();
    auto missing = db.query("SELECT * FROM catalog.nowhere");
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().server);
    EXPECT_EQ(missing.error().server->code, "42P01");
    EXPECT_EQ(missing.error().server->message, "relation \"catalog.nowhere\" does not exist");
    EXPECT_EQ(missing.error().server->detail, std::nullopt);
    EXPECT_THAT(missing.error().text, HasSubstr("relation \"catalog.nowhere\" does not exist"));

    ASSERT_TRUE(db.query("CREATE TEMP TABLE once (id integer PRIMARY KEY)"));
    ASSERT_TRUE(db.query("INSERT INTO once VALUES (1)"));
    auto twice = db.query("INSERT INTO once VALUES (1)");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().server->detail, "Key (id)=(1) already exists.");

    // One statement per call: a second one cannot ride along.
    auto two = db.query("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().server->code, "42601");
}

// ---- cursors ----

std::vector<std::int64_t> column_n(const gs::catalog::PgResult& result) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < result.rows(); ++i) {
        out.push_back(result.row(i).int64("n").value().value());
    }
    return out;
}

TEST_F(PgConnectionTest, CursorReadsBatchesThenEndsItsTransaction) {
    auto db = connect();
    const std::vector<std::string> params{"3"};
    {
        auto cursor =
            db.open_cursor("SELECT n FROM generate_series(1, 7) n WHERE n <> $1::int ORDER BY n DESC", params);
        ASSERT_TRUE(cursor) << cursor.error().text;
        auto read_only = db.query("SHOW transaction_read_only");
        ASSERT_TRUE(read_only);
        EXPECT_EQ(read_only->row(0).text("transaction_read_only").value(), "on");
        auto jit = db.query("SHOW jit");
        ASSERT_TRUE(jit);
        EXPECT_EQ(jit->row(0).text("jit").value(), "off");
        auto fraction = db.query("SHOW cursor_tuple_fraction");
        ASSERT_TRUE(fraction);
        EXPECT_EQ(fraction->row(0).text("cursor_tuple_fraction").value(), "0.01");
        std::vector<std::vector<std::int64_t>> batches;
        for (int i = 0; i < 4; ++i) {
            auto rows = cursor->fetch(4);
            ASSERT_TRUE(rows) << rows.error().text;
            batches.push_back(column_n(*rows));
        }
        EXPECT_EQ(batches, (std::vector<std::vector<std::int64_t>>{{7, 6, 5, 4}, {2, 1}, {}, {}}));
    }
    // Dropped: no transaction is left open and the cursor's name is free.
    auto writable = db.query("SHOW transaction_read_only");
    ASSERT_TRUE(writable);
    EXPECT_EQ(writable->row(0).text("transaction_read_only").value(), "off");
    auto jit = db.query("SHOW jit");
    ASSERT_TRUE(jit);
    EXPECT_EQ(jit->row(0).text("jit").value(), "on");
    auto fraction = db.query("SHOW cursor_tuple_fraction");
    ASSERT_TRUE(fraction);
    EXPECT_EQ(fraction->row(0).text("cursor_tuple_fraction").value(), "0.1");
    auto again = db.open_cursor("SELECT 1 AS n", {});
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(column_n(again->fetch(10).value()), (std::vector<std::int64_t>{1}));
}

// After a full batch the next one is on its way; a cursor dropped before
// reading it has the server stop, and leaves the connection ready.
TEST_F(PgConnectionTest, ACursorDroppedWithABatchOnItsWayStopsIt) {
    auto db = connect();
    for (const bool interruptible : {false, true}) {
        if (interruptible) {
            db.set_interrupt([] { return false; });
        }
        const auto start = std::chrono::steady_clock::now();
        {
            auto cursor = db.open_cursor(
                "SELECT n FROM generate_series(1, 6) n WHERE n < 3 OR pg_sleep(30) IS NOT NULL", {});
            ASSERT_TRUE(cursor) << cursor.error().text;
            EXPECT_EQ(column_n(cursor->fetch(2).value()), (std::vector<std::int64_t>{1, 2}));
            EXPECT_EQ(cursor->fetch(3).error().text, "a cursor is read in batches of one size");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the batch was waited for";
        auto after = db.query("SELECT 2 AS n");
        ASSERT_TRUE(after) << after.error().text;
        EXPECT_EQ(column_n(*after), (std::vector<std::int64_t>{2}));
        auto open = db.query("SELECT count(*) AS n FROM pg_cursors WHERE name = 'gs_rows'");
        ASSERT_TRUE(open);
        EXPECT_EQ(column_n(*open), (std::vector<std::int64_t>{0}));
        auto writable = db.query("SHOW transaction_read_only");
        ASSERT_TRUE(writable);
        EXPECT_EQ(writable->row(0).text("transaction_read_only").value(), "off");
    }
}

TEST_F(PgConnectionTest, CursorFailuresCarryTheServerReport) {
    auto db = connect();
    auto missing = db.open_cursor("SELECT n FROM catalog.nowhere", {});
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().server);
    EXPECT_EQ(missing.error().server->message, "relation \"catalog.nowhere\" does not exist");

    const std::vector<std::string> nul{std::string("a\0b", 3)};
    auto refused = db.open_cursor("SELECT $1::text AS n", nul);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "parameter $1 holds a NUL character, which a PostgreSQL text cannot hold");

    {
        // A fault in a later row shows at the fetch that reaches it.
        auto cursor = db.open_cursor("SELECT 10 / (3 - n) AS n FROM generate_series(1, 5) n", {});
        ASSERT_TRUE(cursor) << cursor.error().text;
        EXPECT_EQ(column_n(cursor->fetch(2).value()), (std::vector<std::int64_t>{5, 10}));
        auto failed = cursor->fetch(2);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().server->code, "22012");
    }
    // Every failure above left the connection ready for the next statement.
    auto after = db.query("SELECT 2 AS n");
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(column_n(*after), (std::vector<std::int64_t>{2}));
}

// ---- session settings and notices ----

TEST_F(PgConnectionTest, ServerNoticesAreKeptNotPrinted) {
    auto db = connect();
    ::testing::internal::CaptureStderr();
    auto raised = db.query("DO $$ BEGIN RAISE NOTICE 'from the server'; RAISE WARNING 'and a warning'; END $$");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(raised) << raised.error().text;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(db.notices(), (std::vector<std::string>{"NOTICE:  from the server", "WARNING:  and a warning"}));

    // Only the latest are kept.
    ASSERT_TRUE(db.query("DO $$ BEGIN FOR i IN 1..40 LOOP RAISE NOTICE 'n%', i; END LOOP; END $$"));
    ASSERT_EQ(db.notices().size(), PgConnection::kKeptNotices);
    EXPECT_EQ(db.notices().front(), "NOTICE:  n9");
    EXPECT_EQ(db.notices().back(), "NOTICE:  n40");
}

TEST_F(PgConnectionTest, BackslashesInLiteralsAreStandardWhateverTheSessionAsks) {
    for (const char* asked : {"", "options='-c standard_conforming_strings=off'"}) {
        auto connection = connect_catalog(server.dsn(asked));
        ASSERT_TRUE(connection) << connection.error().text;
        auto setting = connection->query("SHOW standard_conforming_strings");
        ASSERT_TRUE(setting);
        EXPECT_EQ(setting->row(0).text("standard_conforming_strings").value(), "on") << asked;
        auto literal = connection->query("SELECT 'a\\.b' AS text");
        ASSERT_TRUE(literal);
        EXPECT_EQ(literal->row(0).text("text").value(), "a\\.b") << asked;
        EXPECT_TRUE(connection->notices().empty()) << asked;
    }
}

// The texts we send and read are UTF-8 whatever the environment, the
// connection string or the database ask for.
TEST_F(PgConnectionTest, TheClientEncodingIsUtf8WhateverIsAsked) {
    const char* before = std::getenv("PGCLIENTENCODING");
    ::setenv("PGCLIENTENCODING", "LATIN1", 1);
    auto db = connect();
    ASSERT_TRUE(db.query("DROP DATABASE IF EXISTS gs_latin1"));
    ASSERT_TRUE(db.query("CREATE DATABASE gs_latin1 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"));
    const std::string latin1 = "host=127.0.0.1 port=" + server.port + " user=" + server.user +
                               " password=" + server.password + " dbname=gs_latin1 ";
    for (const std::string& dsn :
         {server.dsn(), server.dsn("client_encoding=LATIN1"), server.dsn("options='-c client_encoding=LATIN1'"), latin1,
          latin1 + "client_encoding=LATIN1"}) {
        auto connection = connect_catalog(dsn);
        ASSERT_TRUE(connection) << connection.error().text;
        auto shown = connection->query("SHOW client_encoding");
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->row(0).text("client_encoding").value(), "UTF8") << dsn;
        const std::vector<std::string> text = {"Österreich · Côte d'Ivoire"};
        auto echoed = connection->query_texts("SELECT $1::text AS t, length($1) AS n", text);
        ASSERT_TRUE(echoed) << echoed.error().text;
        EXPECT_EQ(echoed->row(0).text("t").value(), text[0]) << dsn;
        EXPECT_EQ(echoed->row(0).int64("n").value(), 26) << dsn;
    }
    // A character the LATIN1 database cannot hold is its refusal, not ours.
    auto connection = connect_catalog(latin1);
    ASSERT_TRUE(connection);
    auto refused = connection->query_texts("SELECT $1::text AS t", std::vector<std::string>{"33 ⅓ RPM"});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text, HasSubstr("has no equivalent in encoding \"LATIN1\""));
    if (before != nullptr) {
        ::setenv("PGCLIENTENCODING", before, 1);
    } else {
        ::unsetenv("PGCLIENTENCODING");
    }
}

TEST_F(PgConnectionTest, AnInterruptCancelsTheRunningStatementOnTheServer) {
    auto db = connect();
    std::atomic<bool> wanted = false;
    std::atomic<int> asked = 0;
    db.set_interrupt([&] {
        ++asked;
        return wanted.load();
    });
    ASSERT_TRUE(db.query("SELECT 1 AS one"));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wanted = true;
    });
    auto slept = db.query("SELECT pg_sleep(60)");
    later.join();
    ASSERT_FALSE(slept);
    ASSERT_TRUE(slept.error().server);
    EXPECT_EQ(slept.error().server->code, "57014");
    EXPECT_EQ(slept.error().server->message, "canceling statement due to user request");
    EXPECT_GT(asked.load(), 1);
    // The connection goes on serving statements.
    wanted = false;
    auto after = db.query("SELECT 2 AS two");
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(after->row(0).int64("two").value(), 2);
}

// A session the server ends while it is idle: the next statement's error
// names the server's reason, not only the lost connection.
TEST_F(PgConnectionTest, ALostSessionNamesTheServersReason) {
    auto admin = connect();
    auto ended = connect_catalog(server.dsn("application_name=gs-ended-session"));
    ASSERT_TRUE(ended) << ended.error().text;
    ASSERT_TRUE(ended->query("SELECT 1 AS one"));
    auto killed = admin.query(
        "SELECT count(pg_terminate_backend(pid, 5000)) AS n FROM pg_stat_activity WHERE application_name = "
        "'gs-ended-session'");
    ASSERT_TRUE(killed) << killed.error().text;
    ASSERT_EQ(killed->row(0).int64("n").value(), 1);
    // The server's message may still be on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto after = ended->query("SELECT 1 AS one");
    ASSERT_FALSE(after);
    EXPECT_TRUE(ended->broken());
    ASSERT_TRUE(after.error().server) << after.error().text;
    EXPECT_EQ(after.error().server->code, "57P01");
    EXPECT_EQ(after.error().server->message, "terminating connection due to administrator command");
    EXPECT_THAT(after.error().text, HasSubstr("terminating connection due to administrator command"));
}

// ---- connecting ----

std::string unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

TEST(CatalogTlsAttempts, EverySslmodeVerifiesWheneverItUsesTls) {
    using V = std::vector<std::string>;
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("disable"), (V{"disable"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("allow"), (V{"disable", "verify-full"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("prefer"), (V{"verify-full", "disable"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("require"), (V{"verify-full"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("verify-ca"), (V{"verify-full"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("verify-full"), (V{"verify-full"}));
    EXPECT_EQ(gs::catalog::catalog_tls_attempts("sometimes"), (V{"sometimes"}));
}

class CatalogConnectTest : public gs::testing::PgTest {};

TEST_F(CatalogConnectTest, FailuresNameTheirCause) {
    const std::string port = unused_port();
    auto refused = connect_catalog("host=127.0.0.1 sslmode=disable port=" + port + " user=x dbname=y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "connection to server at <host>, port <port> failed: Connection refused\n\tIs the server running on "
              "that host and accepting TCP/IP connections?");

    auto password = connect_catalog(server.dsn("sslmode=disable password=wrong"));
    ASSERT_FALSE(password);
    EXPECT_THAT(password.error().text, HasSubstr("password authentication failed for user <user>"));
    EXPECT_THAT(password.error().text, testing::Not(HasSubstr("wrong")));

    auto garbled = connect_catalog("host=127.0.0.1 port");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().text, "invalid connection string: a keyword is not followed by \"=\"");
}

// No text about a connection quotes the connection string or a value of it.
TEST_F(CatalogConnectTest, FailuresHoldNoPartOfTheConnectionString) {
    const std::string port = unused_port();
    const std::string secret = "T4DSN%zzSECRET";
    struct Case {
        std::string dsn;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"postgresql://gsuser:" + secret + "@127.0.0.1:" + port + "/db",
         "invalid connection string: a \"%\" is not followed by two hexadecimal digits"},
        {"postgresql://gsuser:SECRET%00x@127.0.0.1/db", "invalid connection string: a percent-encoded value holds %00"},
        {"host=127.0.0.1 password='" + secret, "invalid connection string: a quoted value is not closed"},
        {"host=127.0.0.1 " + secret, "invalid connection string: a keyword is not followed by \"=\""},
        {"host=127.0.0.1 SECRET=x", "invalid connection string: it names an option PostgreSQL does not know"},
        {"postgresql://127.0.0.1/db?SECRET=x",
         "invalid connection string: a URI query parameter names an option PostgreSQL does not know"},
        {"postgresql://127.0.0.1/db?password=a=SECRET",
         "invalid connection string: a URI query parameter has more than one \"=\""},
        {"postgresql://127.0.0.1/db?SECRET", "invalid connection string: a URI query parameter has no \"=\""},
        {"postgresql://[::1SECRET/db",
         "invalid connection string: the URI's IPv6 host address is not closed with \"]\""},
        {"postgresql://SECRETuser@[]/db", "invalid connection string: the URI's IPv6 host address is empty"},
        {"postgresql://[::1]SECRET/db", "invalid connection string: the URI's host part holds an unexpected character"},
        {"host=127.0.0.1 port=SECRET password=" + secret,
         "invalid integer value <port> for connection option \"port\""},
        {"host=127.0.0.1 port=" + port + " sslmode=SECRET", "invalid sslmode value: <sslmode>"},
        {"host=SECRET.invalid port=" + port + " sslmode=disable password=" + secret,
         "could not translate host name <host> to address"},
        {"host=127.0.0.1,SECRET.invalid port=" + port + " sslmode=disable user=SECRETuser",
         "connection to server at <host>, port <port> failed"},
        {"host=localhost hostaddr=127.0.0.1 port=" + port + " sslmode=disable",
         "connection to server at <hostaddr>, port <port> failed"},
        {"host=127.0.0.1 port=" + server.tls_port + " sslmode=verify-full sslrootcert=/nonexistent/SECRET.crt",
         "root certificate file <sslrootcert> does not exist"},
    };
    for (const auto& [dsn, text] : cases) {
        auto failed = connect_catalog(dsn);
        ASSERT_FALSE(failed) << dsn;
        EXPECT_THAT(failed.error().text, HasSubstr(text)) << dsn;
        EXPECT_THAT(failed.error().text, testing::Not(HasSubstr("SECRET"))) << dsn;
        EXPECT_THAT(failed.error().text, testing::Not(HasSubstr("127.0.0.1"))) << dsn;
        EXPECT_THAT(failed.error().text, testing::Not(HasSubstr(port))) << dsn;
        EXPECT_THAT(failed.error().text, testing::Not(HasSubstr(server.tls_port))) << dsn;
    }

    // The server's own refusals, for the user and the database of the string.
    auto no_user = connect_catalog(server.dsn("sslmode=disable user=SECRETuser password=" + secret));
    ASSERT_FALSE(no_user);
    EXPECT_THAT(no_user.error().text, HasSubstr("password authentication failed for user <user>"));
    auto no_database = connect_catalog(server.dsn("sslmode=disable dbname=SECRETdb"));
    ASSERT_FALSE(no_database);
    EXPECT_THAT(no_database.error().text, HasSubstr("database <dbname> does not exist"));
    for (const auto& text : {no_user.error().text, no_database.error().text}) {
        EXPECT_THAT(text, testing::Not(HasSubstr("SECRET")));
        EXPECT_THAT(text, testing::Not(HasSubstr(server.port)));
    }
}

TEST_F(CatalogConnectTest, TlsIsVerifiedAgainstTheTrustStore) {
    auto verified = connect_catalog(server.tls_dsn("sslmode=require"));
    ASSERT_TRUE(verified) << verified.error().text;
    EXPECT_TRUE(verified->uses_tls());

    // The default sslmode ("prefer") also verifies when TLS is on offer.
    auto preferred = connect_catalog(server.tls_dsn());
    ASSERT_TRUE(preferred) << preferred.error().text;
    EXPECT_TRUE(preferred->uses_tls());

    // A server certificate our trust store does not vouch for.
    trust(server.other_ca);
    for (const char* mode : {"require", "verify-ca", "verify-full"}) {
        auto untrusted = connect_catalog(server.tls_dsn(std::string("sslmode=") + mode));
        ASSERT_FALSE(untrusted) << mode;
        EXPECT_THAT(untrusted.error().text, HasSubstr("certificate verify failed")) << mode;
    }
    // "prefer" falls back to a plain connection, which this server refuses.
    auto fallback = connect_catalog(server.tls_dsn("sslmode=prefer"));
    ASSERT_FALSE(fallback);
    EXPECT_THAT(fallback.error().text, HasSubstr("certificate verify failed"));
    EXPECT_THAT(fallback.error().text, HasSubstr("no encryption"));

    // A root certificate named in the connection string is the user's choice.
    auto own_root = connect_catalog(server.tls_dsn("sslmode=require sslrootcert=" + server.ca));
    ASSERT_TRUE(own_root) << own_root.error().text;
    EXPECT_TRUE(own_root->uses_tls());
}

TEST_F(CatalogConnectTest, TheHostNameMustMatchTheCertificate) {
    // Verify-ca checks the host name too.
    for (const char* mode : {"require", "verify-ca", "verify-full"}) {
        auto wrong_host =
            connect_catalog("host=127.0.0.1 port=" + server.tls_port + " user=" + server.user +
                            " password=" + server.password + " dbname=" + server.database + " sslmode=" + mode);
        ASSERT_FALSE(wrong_host) << mode;
        EXPECT_THAT(wrong_host.error().text, HasSubstr("does not match host name <host>")) << mode;
    }
}

TEST_F(CatalogConnectTest, SslmodesAgainstAPlainServer) {
    for (const char* mode : {"", "sslmode=disable", "sslmode=allow", "sslmode=prefer"}) {
        auto plain = connect_catalog(server.dsn(mode));
        ASSERT_TRUE(plain) << mode << ": " << plain.error().text;
        EXPECT_FALSE(plain->uses_tls()) << mode;
    }
    auto required = connect_catalog(server.dsn("sslmode=require"));
    ASSERT_FALSE(required);
    EXPECT_THAT(required.error().text, HasSubstr("server does not support SSL, but SSL was required"));

    // TLS-only server: "disable" stays plain and is refused, "allow" moves on to TLS.
    EXPECT_FALSE(connect_catalog(server.tls_dsn("sslmode=disable")));
    auto allowed = connect_catalog(server.tls_dsn("sslmode=allow"));
    ASSERT_TRUE(allowed) << allowed.error().text;
    EXPECT_TRUE(allowed->uses_tls());
}

TEST_F(CatalogConnectTest, UriFormConnects) {
    auto uri = connect_catalog("postgresql://" + server.user + ":" + server.password + "@localhost:" + server.tls_port +
                               "/" + server.database + "?hostaddr=127.0.0.1&sslmode=verify-full");
    ASSERT_TRUE(uri) << uri.error().text;
    EXPECT_TRUE(uri->uses_tls());
}

}  // namespace
