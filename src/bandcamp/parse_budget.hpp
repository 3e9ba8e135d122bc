#pragma once
// The HTML parse of one page inside a budget no page can break: the bytes the
// parser holds, the CPU time of the parsing thread and the run's cancel flag.
// Every allocation of the parser comes from the page's own arena, which
// checks the three on each allocation; once one is passed the parse is left
// at once and the arena dropped whole, so a failed allocation never reaches
// the parser either.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct GumboInternalNode;

namespace gs::bandcamp {

// The parser's bytes: 64 times the page, within 8 MiB and 256 MiB.
inline constexpr std::size_t kParseBytesPerPageByte = 64;
inline constexpr std::size_t kMinParseBytes = std::size_t{8} << 20;
inline constexpr std::size_t kMaxParseBytes = std::size_t{256} << 20;
inline constexpr std::chrono::milliseconds kMaxParseCpu{2000};

struct ParseBudget {
    std::size_t max_bytes = kMaxParseBytes;  // taken from the system at once, the arena's own records included
    std::chrono::nanoseconds max_cpu = kMaxParseCpu;
    const std::atomic<bool>* cancel = nullptr;  // none: nothing to notice
};

// The budget of a page of `page_bytes`.
[[nodiscard]] ParseBudget page_budget(std::size_t page_bytes, const std::atomic<bool>* cancel = nullptr);

enum class ParseStop { memory, time, cancelled };

// The release's error text for a parse left at a limit.
[[nodiscard]] std::string parse_stop_text(ParseStop stop, const ParseBudget& budget);

class ParsedPage {
public:
    // The document, or why the parse was left.
    [[nodiscard]] static std::expected<ParsedPage, ParseStop> parse(std::string_view html, const ParseBudget& budget);

    ParsedPage(ParsedPage&&) noexcept;
    ParsedPage& operator=(ParsedPage&&) noexcept;
    ~ParsedPage();

    [[nodiscard]] const GumboInternalNode& document() const;
    // The most bytes the parser held at once.
    [[nodiscard]] std::size_t peak_bytes() const;

    struct Arena;

private:
    ParsedPage(std::unique_ptr<Arena> arena, const GumboInternalNode* document);
    std::unique_ptr<Arena> arena_;
    const GumboInternalNode* document_;
};

}  // namespace gs::bandcamp
