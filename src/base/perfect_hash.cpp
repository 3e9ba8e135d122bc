/*
 * Builds and queries a hash table in which every key of a fixed set has a slot of its own. The
 * hash under seed 0 picks a bucket, and that bucket's displacement, used as the seed of a second
 * hash, picks the slot. Building and lookup must share the hash and reduce by the same bucket and
 * slot counts, so a change to either invalidates layouts built before.
 */
#include "base/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace gs::base {

std::uint64_t perfect_hash_of(std::string_view key, std::uint32_t seed) {
    // FNV-1a over the bytes, seeded, then a final mix so that nearby seeds spread.
    std::uint64_t h = 0xcbf29ce484222325ull ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull);
    for (const char byte : key) {
        // Plain char may be signed; without the cast a byte above 0x7F would sign-extend and
        // change the hash between platforms.
        const auto c = static_cast<unsigned char>(byte);
        h ^= c;
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

std::optional<std::uint32_t> PerfectHashIndex::candidate(std::string_view key) const {
    if (displacements.empty() || slots.empty()) {
        return std::nullopt;
    }
    const auto bucket = perfect_hash_of(key, 0) % displacements.size();
    const auto slot = perfect_hash_of(key, displacements[bucket]) % slots.size();
    const auto index = slots[slot];
    // Only a key outside the set reaches an empty slot, but such a key may also land on a used
    // one.
    if (index == perfect_hash_empty_slot) {
        return std::nullopt;
    }
    return index;
}

std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string> keys) {
    if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
        return std::unexpected(std::string("the keys of a perfect hash must differ"));
    }
    PerfectHashLayout layout;
    const std::size_t bucket_count = std::max<std::size_t>(1, keys.size() / 2);
    // Ten keys give 5 buckets and 12 slots; the lower bound of 1 keeps the modulo defined for an
    // empty key set.
    const std::size_t slot_count = std::max<std::size_t>(1, keys.size() + keys.size() / 4);
    layout.displacements.assign(bucket_count, 0);
    layout.slots.assign(slot_count, perfect_hash_empty_slot);

    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        buckets[perfect_hash_of(keys[i], 0) % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order,
                             [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    // Largest buckets first, while the table is still empty.
    for (auto b : order) {
        // The order is by falling size, so the first empty bucket ends the work; its displacement
        // stays 0.
        if (buckets[b].empty()) {
            break;
        }
        bool placed = false;
        for (std::uint32_t d = 1; d < 10'000'000 && !placed; ++d) {
            std::vector<std::size_t> taken;
            bool fits = true;
            for (auto key : buckets[b]) {
                const auto slot = perfect_hash_of(keys[key], d) % slot_count;
                if (layout.slots[slot] != perfect_hash_empty_slot || std::ranges::count(taken, slot) != 0) {
                    fits = false;
                    break;
                }
                taken.push_back(slot);
            }
            // Slots are written only once the whole bucket fits, so a failed displacement leaves
            // the table untouched.
            if (fits) {
                for (std::size_t k = 0; k < taken.size(); ++k) {
                    layout.slots[taken[k]] = buckets[b][k];
                }
                layout.displacements[b] = d;
                placed = true;
            }
        }
        if (!placed) {
            return std::unexpected(std::string("no displacement places every key of a bucket"));
        }
    }
    return layout;
}

}  // namespace gs::base
