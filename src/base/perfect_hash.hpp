#pragma once
// Perfect hashing of a fixed key set, laid out at build time and looked up at
// run time (hash and displace): a key's bucket names a displacement, and the
// displaced hash names its slot. Every key has a slot of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gs::base {

inline constexpr std::uint32_t perfect_hash_empty_slot = 0xFFFFFFFFu;

[[nodiscard]] std::uint64_t perfect_hash_of(std::string_view key, std::uint32_t seed);

struct PerfectHashIndex {
    std::span<const std::uint32_t> displacements{};  // one per bucket
    std::span<const std::uint32_t> slots{};          // key index, or perfect_hash_empty_slot

    // The index of the only key that can equal `key`; the caller compares.
    [[nodiscard]] std::optional<std::uint32_t> candidate(std::string_view key) const;
};

struct PerfectHashLayout {
    std::vector<std::uint32_t> displacements{};
    std::vector<std::uint32_t> slots{};
};

// Fails on repeated keys.
[[nodiscard]] std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string> keys);

}  // namespace gs::base
