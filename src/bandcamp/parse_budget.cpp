#include "bandcamp/parse_budget.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <csetjmp>
#include <cstddef>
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

// Small allocations are carved from chunks and reused through free lists by
// size class; large ones are taken one by one and linked, so a parse that is
// left keeps nothing: the arena frees its chunks and whatever is linked.
// The bytes held are what the arena took from the system.
struct ParsedPage::Arena {
    struct alignas(std::max_align_t) Header {
        std::size_t size_class;  // kLarge: a linked block of its own
    };
    struct alignas(std::max_align_t) Large {
        Large* previous;
        Large* next;
        std::size_t size_class;  // kLarge, where a Header keeps its class
        std::size_t size;  // with this record
    };
    static_assert(sizeof(Large) == 2 * sizeof(Header) && offsetof(Large, size_class) == sizeof(Header));
    struct Chunk {
        Chunk* previous;
        std::size_t size;  // with this record
    };
    struct FreeBlock {
        FreeBlock* next;
    };

    // Classes of 16 bytes up to 512, then powers of two up to 16 KiB.
    static constexpr std::size_t kGrain = alignof(std::max_align_t);
    static constexpr std::size_t kFineLimit = 512;
    static constexpr std::size_t kFineClasses = kFineLimit / kGrain;
    static constexpr std::size_t kSmallLimit = std::size_t{16} << 10;
    static constexpr std::size_t kClasses = kFineClasses + 5;  // 1, 2, ... 16 KiB
    static constexpr std::size_t kLarge = kClasses;
    static constexpr std::size_t kChunk = std::size_t{64} << 10;
    // Chunks kept for the thread's next page: memory already touched and in
    // the cache, where fresh memory would cost a page fault on every page.
    static constexpr std::size_t kCachedChunks = 64;
    struct ChunkCache {
        Chunk* first = nullptr;
        std::size_t count = 0;
        ChunkCache() = default;
        ChunkCache(const ChunkCache&) = delete;
        ChunkCache& operator=(const ChunkCache&) = delete;
        ~ChunkCache() {
            while (first != nullptr) {
                Chunk* previous = first->previous;
                std::free(first); // NOLINT(cppcoreguidelines-no-malloc): the C parser's allocator hooks hand out and take back raw blocks
                first = previous;
            }
        }
    };
    static ChunkCache& chunk_cache() {
        thread_local ChunkCache cache;
        return cache;
    }

    static std::size_t class_of(std::size_t size) {
        if (size <= kFineLimit) {
            return size == 0 ? 0 : (size - 1) / kGrain;
        }
        std::size_t power = kFineLimit << 1;
        std::size_t size_class = kFineClasses;
        while (power < size) {
            power <<= 1;
            ++size_class;
        }
        return size_class;
    }
    static std::size_t class_bytes(std::size_t size_class) {
        return size_class < kFineClasses ? (size_class + 1) * kGrain : kFineLimit << (size_class - kFineClasses + 1);
    }

    explicit Arena(const ParseBudget& limits) : budget(limits), started(thread_cpu_now()) {
        large.previous = large.next = &large;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        ChunkCache& cache = chunk_cache();
        for (Chunk* chunk = chunks; chunk != nullptr;) {
            Chunk* previous = chunk->previous;
            if (chunk->size == kChunk && cache.count < kCachedChunks) {
                chunk->previous = cache.first;
                cache.first = chunk;
                ++cache.count;
            } else {
                std::free(chunk); // NOLINT(cppcoreguidelines-no-malloc): the C parser's allocator hooks hand out and take back raw blocks
            }
            chunk = previous;
        }
        for (Large* record = large.next; record != &large;) {
            Large* next = record->next;
            std::free(record); // NOLINT(cppcoreguidelines-no-malloc): the C parser's allocator hooks hand out and take back raw blocks
            record = next;
        }
    }

    // Leaves the parse through the jump set before it: no frame between
    // here and there holds anything that needs destroying (the parser is C
    // and keeps its whole state in what it allocated from here).
    [[noreturn]] void leave(ParseStop why) {
        stop = why;
        std::longjmp(*escape, 1); // NOLINT(cert-err52-cpp): no exception may cross the C parser; only C and trivial frames lie between
    }

    std::size_t room() const { return budget.max_bytes > held ? budget.max_bytes - held : 0; }

    // Takes `bytes` more from the system, within the budget.
    void* take(std::size_t bytes) {
        if (bytes > room()) {
            leave(ParseStop::memory);
        }
        void* block = std::malloc(bytes); // NOLINT(cppcoreguidelines-no-malloc): the C parser's allocator hooks hand out and take back raw blocks
        if (block == nullptr) {
            leave(ParseStop::memory);
        }
        held += bytes;
        peak = std::max(peak, held);
        return block;
    }

    void new_chunk(std::size_t needed) {
        const std::size_t size = std::max(std::min(kChunk, room()), sizeof(Chunk) + needed);
        Chunk* chunk = nullptr;
        if (ChunkCache& cache = chunk_cache(); size == kChunk && cache.first != nullptr) {
            chunk = cache.first;
            cache.first = chunk->previous;
            --cache.count;
            held += size;
            peak = std::max(peak, held);
        } else {
            chunk = static_cast<Chunk*>(take(size));
        }
        chunk->previous = chunks;
        chunk->size = size;
        chunks = chunk;
        cursor = reinterpret_cast<std::byte*>(chunk) + sizeof(Chunk);
        end = reinterpret_cast<std::byte*>(chunk) + size;
    }

    void* allocate_large(std::size_t size) {
        if (size > SIZE_MAX - sizeof(Large)) {
            leave(ParseStop::memory);
        }
        auto* record = static_cast<Large*>(take(sizeof(Large) + size));
        record->size = sizeof(Large) + size;
        record->size_class = kLarge;
        record->previous = &large;
        record->next = large.next;
        large.next->previous = record;
        large.next = record;
        return record + 1;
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
        if (size > kSmallLimit) {
            return arena.allocate_large(size);
        }
        const std::size_t size_class = class_of(size);
        if (FreeBlock* block = arena.free_lists[size_class]; block != nullptr) {
            arena.free_lists[size_class] = block->next;
            return block;
        }
        const std::size_t needed = sizeof(Header) + class_bytes(size_class);
        if (static_cast<std::size_t>(arena.end - arena.cursor) < needed) {
            arena.new_chunk(needed);
        }
        auto* header = reinterpret_cast<Header*>(arena.cursor);
        arena.cursor += needed;
        header->size_class = size_class;
        return header + 1;
    }

    static void deallocate(void* user, void* pointer) {
        if (pointer == nullptr) {
            return;
        }
        auto& arena = *static_cast<Arena*>(user);
        const std::size_t size_class = (static_cast<Header*>(pointer) - 1)->size_class;
        if (size_class == kLarge) {
            Large* record = static_cast<Large*>(pointer) - 1;
            record->previous->next = record->next;
            record->next->previous = record->previous;
            arena.held -= record->size;
            std::free(record); // NOLINT(cppcoreguidelines-no-malloc): the C parser's allocator hooks hand out and take back raw blocks
            return;
        }
        auto* block = static_cast<FreeBlock*>(pointer);
        block->next = arena.free_lists[size_class];
        arena.free_lists[size_class] = block;
    }

    ParseBudget budget;
    std::chrono::nanoseconds started;
    std::array<FreeBlock*, kClasses> free_lists{};
    std::byte* cursor = nullptr;
    std::byte* end = nullptr;
    Chunk* chunks = nullptr;
    Large large{};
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
    if (setjmp(escape) != 0) { // NOLINT(cert-err52-cpp): no exception may cross the C parser; only C and trivial frames lie between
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
