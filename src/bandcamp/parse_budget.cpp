#include "bandcamp/parse_budget.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <ctime>

#include <gumbo.h>

namespace gs::bandcamp {

namespace {

// The CPU clock is a system call: read it once per this many allocations.
constexpr unsigned kAllocationsPerClockRead = 64;

std::chrono::nanoseconds thread_cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string mebibytes(std::size_t bytes) { return std::to_string((bytes + (std::size_t{1} << 19)) >> 20); }

}  // namespace

// Each allocation carries a record linking it into the arena's list, so a
// parse that is left keeps nothing: the arena frees whatever is linked.
struct ParsedPage::Arena {
    struct alignas(std::max_align_t) Record {
        Record* previous;
        Record* next;
        std::size_t size;  // with the record
    };

    explicit Arena(const ParseBudget& limits) : budget(limits), started(thread_cpu_now()) {
        head.previous = head.next = &head;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Record* record = head.next; record != &head;) {
            Record* next = record->next;
            std::free(record);  // NOLINT(cppcoreguidelines-no-malloc): the parser's C allocator hooks
            record = next;
        }
    }

    // Leaves the parse through the jump set before it: no frame between
    // here and there holds anything that needs destroying (the parser is C
    // and keeps its whole state in what it allocated from here).
    [[noreturn]] void leave(ParseStop why) {
        stop = why;
        std::longjmp(*escape, 1);  // NOLINT(cert-err52-cpp): no exception may cross the C parser's frames
    }

    static void* allocate(void* user, std::size_t size) {
        auto& arena = *static_cast<Arena*>(user);
        if (arena.budget.cancel != nullptr && arena.budget.cancel->load(std::memory_order_relaxed)) {
            arena.leave(ParseStop::cancelled);
        }
        if (++arena.allocations % kAllocationsPerClockRead == 0 &&
            thread_cpu_now() - arena.started > arena.budget.max_cpu) {
            arena.leave(ParseStop::time);
        }
        const std::size_t room = arena.budget.max_bytes > arena.held ? arena.budget.max_bytes - arena.held : 0;
        if (size > room || sizeof(Record) + size > room) {
            arena.leave(ParseStop::memory);
        }
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): the parser's C allocator hooks
        auto* record = static_cast<Record*>(std::malloc(sizeof(Record) + size));
        if (record == nullptr) {
            arena.leave(ParseStop::memory);
        }
        record->size = sizeof(Record) + size;
        record->previous = &arena.head;
        record->next = arena.head.next;
        arena.head.next->previous = record;
        arena.head.next = record;
        arena.held += record->size;
        arena.peak = std::max(arena.peak, arena.held);
        return record + 1;
    }

    static void deallocate(void* user, void* pointer) {
        if (pointer == nullptr) {
            return;
        }
        auto& arena = *static_cast<Arena*>(user);
        Record* record = static_cast<Record*>(pointer) - 1;
        record->previous->next = record->next;
        record->next->previous = record->previous;
        arena.held -= record->size;
        std::free(record);  // NOLINT(cppcoreguidelines-no-malloc): the parser's C allocator hooks
    }

    ParseBudget budget;
    std::chrono::nanoseconds started;
    Record head{};
    std::size_t held = 0;
    std::size_t peak = 0;
    unsigned allocations = 0;
    std::jmp_buf* escape = nullptr;
    ParseStop stop = ParseStop::memory;
};

namespace {

// Only trivially destructible objects live in this frame and in every frame
// the jump crosses, as a jump out of the parser requires.
GumboOutput* parse_in(ParsedPage::Arena& arena, const GumboOptions& options, std::string_view html) {
    std::jmp_buf escape;
    arena.escape = &escape;
    if (setjmp(escape) != 0) {  // NOLINT(cert-err52-cpp): no exception may cross the C parser's frames
        return nullptr;
    }
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    arena.escape = nullptr;
    return output;
}

}  // namespace

ParseBudget page_budget(std::size_t page_bytes, const std::atomic<bool>* cancel) {
    const std::size_t scaled =
        page_bytes > kMaxParseBytes / kParseBytesPerPageByte ? kMaxParseBytes : page_bytes * kParseBytesPerPageByte;
    return {.max_bytes = std::clamp(scaled, kMinParseBytes, kMaxParseBytes), .max_cpu = kMaxParseCpu, .cancel = cancel};
}

std::string parse_stop_text(ParseStop stop, const ParseBudget& budget) {
    switch (stop) {
        case ParseStop::memory:
            return "La página del release necesita más de " + mebibytes(budget.max_bytes) +
                   " MiB de memoria para leerla; no se lee.";
        case ParseStop::time: {
            const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(budget.max_cpu).count();
            const std::string limit = millis % 1000 == 0 ? std::to_string(millis / 1000) + " s"
                                                         : std::to_string(millis) + " ms";
            return "La página del release necesita más de " + limit + " de CPU para leerla; no se lee.";
        }
        case ParseStop::cancelled: return "Lectura de la página cancelada.";
    }
    return {};
}

std::expected<ParsedPage, ParseStop> ParsedPage::parse(std::string_view html, const ParseBudget& budget) {
    auto arena = std::make_unique<Arena>(budget);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the reader never looks at parse errors
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = arena.get();
    GumboOutput* output = parse_in(*arena, options, html);
    if (output == nullptr) {
        return std::unexpected(arena->stop);
    }
    // The tree lives in the arena and goes with it; nothing is freed one by one.
    return ParsedPage(std::move(arena), output->document);
}

ParsedPage::ParsedPage(std::unique_ptr<Arena> arena, const GumboInternalNode* document)
    : arena_(std::move(arena)), document_(document) {}
ParsedPage::ParsedPage(ParsedPage&&) noexcept = default;
ParsedPage& ParsedPage::operator=(ParsedPage&&) noexcept = default;
ParsedPage::~ParsedPage() = default;

const GumboInternalNode& ParsedPage::document() const { return *document_; }

std::size_t ParsedPage::peak_bytes() const { return arena_->peak; }

}  // namespace gs::bandcamp
