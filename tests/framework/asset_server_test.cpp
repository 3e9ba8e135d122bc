/*
 * Sends requests to a server that answers from an in-memory map of pages, and checks the file
 * chosen, the status, body and type, and the Content-Security-Policy header. The Server fixture
 * fills a provider with files and script hashes and hands it to an AssetServer together with a
 * policy text. A test then calls respond with a method and a path and compares the response. One
 * test uses an empty provider instead, to see the answer when there is no 404 page. The last two
 * tests call the type lookup and the policy editing directly, without a server.
 */
#include "framework/asset_server.hpp"

#include <gtest/gtest.h>

#include "fakes/map_asset_provider.hpp"
#include "framework/content_security_policy.hpp"
#include "framework/mime_type.hpp"

namespace gs::framework {
namespace {

// Since script-src stands between two other directives, a hash put at the end of the whole text
// would land in object-src and fail the comparisons below.
constexpr std::string_view policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; object-src 'none'";

class Server : public ::testing::Test {
protected:
    // Has to stay above `server`: members are initialised in the order of declaration, and the
    // server is built from this pointer.
    std::shared_ptr<fakes::MapAssetProvider> pages = [] {
        auto p = std::make_shared<fakes::MapAssetProvider>();
        // Keys are decoded absolute paths. The file with a real space in its name is therefore
        // reached by a request for `/a%20b.txt`.
        p->files = {{"/index.html", "<p>start</p>"},
                    {"/index.txt", "0:root"},
                    {"/search/index.html", "<p>search</p>"},
                    {"/404.html", "<p>404</p>"},
                    {"/a b.txt", "spaced"},
                    {"/_next/static/chunks/app.js", "console.log(1)"}};
        // The common hashes go to HTML pages in general, the others to one path. `/index.html` has
        // no entry of its own, so its policy gains the common hash alone.
        p->common_hashes = {"'sha256-common'"};
        p->page_hashes["/search/index.html"] = {"'sha256-search'"};
        p->page_hashes["/404.html"] = {"'sha256-404'"};
        return p;
    }();
    AssetServer server{pages, std::string(policy)};
};

struct PathCase {
    const char* request;
    int status;
    const char* body;
    const char* mime;
};

TEST_F(Server, MapsPathsToFiles) {
    // `/search/?q=1#top` loses its query and fragment, and the trailing slash then selects
    // `/search/index.html`. `/search` without the slash is not completed and is not found. A
    // cut-off escape (`/bad%2`) and a path without a leading slash get the 404 page too, and the
    // type is then that page's, even for `/nope.js`.
    const PathCase cases[] = {
        {"/", 200, "<p>start</p>", "text/html; charset=utf-8"},
        {"/index.html", 200, "<p>start</p>", "text/html; charset=utf-8"},
        {"/search/", 200, "<p>search</p>", "text/html; charset=utf-8"},
        {"/search/?q=1#top", 200, "<p>search</p>", "text/html; charset=utf-8"},
        {"/index.txt?_rsc=1x2y", 200, "0:root", "text/plain; charset=utf-8"},
        {"/_next/static/chunks/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"/a%20b.txt", 200, "spaced", "text/plain; charset=utf-8"},
        {"/search", 404, "<p>404</p>", "text/html; charset=utf-8"},
        {"/nope.js", 404, "<p>404</p>", "text/html; charset=utf-8"},
        {"/bad%2", 404, "<p>404</p>", "text/html; charset=utf-8"},
        {"relative.html", 404, "<p>404</p>", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto response = server.respond({"GET", c.request});
        EXPECT_EQ(response.status, c.status) << c.request;
        EXPECT_EQ(response.body, c.body) << c.request;
        EXPECT_EQ(response.mime, c.mime) << c.request;
    }
}

TEST_F(Server, SendsThePolicyWithEachPagesHashes) {
    auto start = server.respond({"GET", "/"});
    // The lookup in lower case and the one below in mixed case must find the same header. A
    // missing header is a null pointer, so the test stops here before dereferencing it.
    ASSERT_NE(start.header("content-security-policy"), nullptr);
    EXPECT_EQ(*start.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-common'; object-src 'none'");
    auto search = server.respond({"GET", "/search/"});
    EXPECT_EQ(
        *search.header("Content-Security-Policy"),
        "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-common' 'sha256-search'; object-src 'none'");
    // An unknown path gets the 404 page with that page's hashes.
    auto missing = server.respond({"GET", "/nope/"});
    EXPECT_EQ(*missing.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-common' 'sha256-404'; object-src 'none'");
    // The policy belongs to HTML answers; a text file is sent without one.
    EXPECT_EQ(server.respond({"GET", "/index.txt"}).header("Content-Security-Policy"), nullptr);
}

TEST_F(Server, AnswersHeadWithoutABody) {
    auto get = server.respond({"GET", "/search/"});
    // The same path is asked with GET and HEAD, so that everything but the body can be compared
    // field by field.
    auto head = server.respond({"HEAD", "/search/"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.mime, get.mime);
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(server.respond({"HEAD", "/missing"}).status, 404);
}

TEST_F(Server, RefusesOtherMethods) {
    // The file exists, so the 405 comes from the method and not from the path.
    auto post = server.respond({"POST", "/index.html"});
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(*post.header("Allow"), "GET, HEAD");
    EXPECT_EQ(post.body, "");
}

TEST(ServerWithout404Page, AnswersPlainNotFound) {
    // With no `/404.html` to serve, the server falls back to a short text of its own, which
    // carries no policy.
    auto pages = std::make_shared<fakes::MapAssetProvider>();
    AssetServer server(pages, "default-src 'self'");
    auto response = server.respond({"GET", "/x"});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "Not Found");
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
}

TEST(MimeType, ByExtension) {
    // The extension is compared without regard to case (`/a.JS`). The dot in `/dir.v1/noext`
    // belongs to a directory and gives the same type as no extension at all.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/x/index.txt", "text/plain; charset=utf-8"},
        {"/a.JS", "text/javascript; charset=utf-8"},
        {"/s.css", "text/css; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/logo.png", "image/png"},
        {"/f.woff2", "font/woff2"},
        {"/i.svg", "image/svg+xml"},
        {"/m.json", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/dir.v1/noext", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(mime_type_for(path), type) << path;
    }
}

TEST(ContentSecurityPolicy, AddsScriptSources) {
    const std::vector<std::string> hashes{"'sha256-a'", "'sha256-b'"};
    EXPECT_EQ(with_script_sources("default-src 'self'; script-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // The directive's name is recognised in any case and keeps its spelling. The hashes go behind
    // its last source, and the separators come out as a semicolon and one space, wherever the
    // blanks stood before.
    EXPECT_EQ(with_script_sources("SCRIPT-SRC 'self' ;img-src data:", hashes),
              "SCRIPT-SRC 'self' 'sha256-a' 'sha256-b'; img-src data:");
    // Without script-src, scripts keep following default-src.
    EXPECT_EQ(with_script_sources("default-src 'self' asset:; img-src data:", hashes),
              "default-src 'self' asset:; img-src data:; script-src 'self' asset: 'sha256-a' 'sha256-b'");
    // A policy that restricts no scripts stays as it is.
    EXPECT_EQ(with_script_sources("img-src data:", hashes), "img-src data:");
    EXPECT_EQ(with_script_sources("", hashes), "");
    // An empty list of hashes leaves the text unchanged, also with a second directive whose name
    // merely begins with script-src.
    EXPECT_EQ(with_script_sources("script-src-elem 'none'; script-src 'self'", {}),
              "script-src-elem 'none'; script-src 'self'");
}

}  // namespace
}  // namespace gs::framework
