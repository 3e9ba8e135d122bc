// Fuzz target: random JSON into the decoders of every command. Built with
// libFuzzer under GROOVESEEK_FUZZ; a bounded run is part of the tests.
#include "bridge/fuzz_decode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/json.hpp"
#include "bridge/command_table.hpp"
#include "search/search_registry.hpp"
#include "search_cache/search_cache_db.hpp"

namespace gs::fuzz {
namespace {

namespace base = gs::base;

// Every argument key of the pages' commands.
constexpr const char* kKeys[] = {
    "userId",          "token",          "dsn",
    "filters",         "catalogApiUrl",  "authToken",
    "resumeSearchId",  "sellerUsername", "fetchVersionCount",
    "knownListingIds", "startPage",      "candidates",
    "searchId",        "source",         "favorite",
    "startedAt",       "nextPage",       "totalPages",
    "listingIds",      "releaseId",      "usernames",
    "content",         "filename",       "from",
    "limit",
};

// With every state a command can ask for, so decoding goes past it.
const framework::AppHandle& fuzz_app() {
    // Built on the first call and shared by the decodes after it, so the registry and the
    // in-memory database are not set up again for each input.
    static const framework::AppHandle app = [] {
        framework::AppHandle handle;
        (void)handle.state().manage(std::make_shared<search::SearchRegistry>());
        (void)handle.state().manage(search_cache::SearchCacheDb::open_in_memory());
        return handle;
    }();
    return app;
}

// The abort is what libFuzzer records as a crash; in the driver test it ends the whole test
// process instead of failing one expectation.
[[noreturn]] void unfinished(std::string_view command, const std::string& text) {
    // The name is printed by length because a string_view need not end in a NUL. The brackets make
    // a trailing blank in the text visible.
    std::fprintf(stderr, "command %.*s rejected without a finished message: [%s]\n", static_cast<int>(command.size()),
                 command.data(), text.c_str());
    std::abort();
}

void decode_one(const bridge::Command& command, framework::CommandCall call,
                std::map<std::string, DecodeTally>* tally) {
    auto decoded = command.decode(bridge::CallContext{fuzz_app(), call});
    // A successful decode yields a callable invocation; dropping it uncalled is what keeps the
    // command's body from running.
    if (decoded) {
        if (tally != nullptr) {
            ++(*tally)[call.name].decoded;
        }
        return;
    }
    const auto& text = decoded.error();
    const bool framed = text.starts_with("invalid args `") || text.starts_with("state not managed for field `");
    // A good opening is not enough: "invalid args `limit` for command `x`: " is framed, yet the
    // detail after the last colon is empty.
    if (!framed || text.ends_with(": ")) {
        unfinished(command.name, text);
    }
    if (tally != nullptr) {
        ++(*tally)[call.name].rejected;
    }
}

}  // namespace

void decode_everywhere(std::string_view text, std::map<std::string, DecodeTally>* tally) {
    auto value = base::parse(text);
    if (!value) {
        // Text that is not JSON is an ordinary outcome and is not tallied, but the parser still
        // has to say why.
        if (value.error().empty()) {
            std::abort();
        }
        return;
    }
    for (const auto& command : bridge::commands()) {
        const std::string name(command.name);
        decode_one(command, framework::CommandCall{name, *value}, tally);
        decode_one(command, framework::CommandCall{name, *value, true}, tally);
        // With the input 5 and the key "limit" the command gets {"limit":5}. Together with the two
        // calls above, that makes 27 decodes per command for the 25 keys.
        for (const char* key : kKeys) {
            decode_one(command, framework::CommandCall{name, base::Json{{key, *value}}}, tally);
        }
    }
}

}  // namespace gs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes are viewed in place, without a copy or a terminator, and no tally is kept.
    gs::fuzz::decode_everywhere(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
