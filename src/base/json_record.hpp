#pragma once
// Reading one record from JSON, field by field, with the reader's texts.
//
// A record declares its fields once, in declaration order:
//
//   struct Candidate { std::int64_t release_id = 0; std::optional<double> price; };
//   constexpr std::array kCandidateFields{
//       base::field<&Candidate::release_id, base::OrderedJson>("release_id"),
//       base::field<&Candidate::price, base::OrderedJson>("price", base::Presence::optional),
//   };
//   auto doc = base::parse_keeping_duplicates(body);
//   auto candidate = base::read_record(*doc, "Candidate", kCandidateFields);
//
// An object (keyed form) is read member by member in its own order: a key
// that names no field is skipped unread, a field key seen a second time fails
// with "duplicate field `k`", and the first member whose value fails ends the
// reading with its text. Then the first required field that no member gave,
// in declaration order, fails with "missing field `k`". `Json` objects come in
// ascending key order with each key once; objects from
// `parse_keeping_duplicates` come in text order with repeats.
//
// An array (positional form) holds the fields in declaration order. When it
// runs out at a required or optional field i, the reading fails with
// "invalid length i, expected struct Name with N elements"; a defaulted field
// keeps its initial value and the next field is tried. When every field is
// read and elements remain: "invalid length L, expected fewer elements in
// array", L being the array's full length.
//
// Any other value: "invalid type: {found}, expected struct Name".
//
// Field values are read by `ValueReader<T, Value>`; it knows the integer kinds
// of json.hpp, double, bool, std::string, std::vector<T> and std::optional<T>
// (null reads as none). Specialize it to read a nested record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace gs::base {

// How a field may be left out.
enum class Presence {
    required,   // needed in both forms
    optional,   // may be absent from an object (keeps its initial value); needed in an array
    defaulted,  // may be absent from both forms (keeps its initial value)
};

template <class T, class Value = Json>
struct ValueReader;

template <class Value>
struct ValueReader<std::int64_t, Value> {
    static std::expected<std::int64_t, std::string> read(const Value& v) { return read_i64(v); }
};
template <class Value>
struct ValueReader<std::uint64_t, Value> {
    static std::expected<std::uint64_t, std::string> read(const Value& v) { return read_u64(v); }
};
template <class Value>
struct ValueReader<std::uint32_t, Value> {
    static std::expected<std::uint32_t, std::string> read(const Value& v) { return read_u32(v); }
};
template <class Value>
struct ValueReader<double, Value> {
    static std::expected<double, std::string> read(const Value& v) { return read_f64(v); }
};
template <class Value>
struct ValueReader<bool, Value> {
    static std::expected<bool, std::string> read(const Value& v) { return read_bool(v); }
};
template <class Value>
struct ValueReader<std::string, Value> {
    static std::expected<std::string, std::string> read(const Value& v) { return read_string(v); }
};
template <class T, class Value>
struct ValueReader<std::vector<T>, Value> {
    static std::expected<std::vector<T>, std::string> read(const Value& v) {
        if (!v.is_array()) {
            return std::unexpected(invalid_type(v, "a sequence"));
        }
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = ValueReader<T, Value>::read(element);
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            out.push_back(std::move(*item));
        }
        return out;
    }
};
template <class T, class Value>
struct ValueReader<std::optional<T>, Value> {
    static std::expected<std::optional<T>, std::string> read(const Value& v) {
        if (v.is_null()) {
            return std::optional<T>{};
        }
        auto item = ValueReader<T, Value>::read(v);
        if (!item) {
            return std::unexpected(std::move(item.error()));
        }
        return std::optional<T>{std::move(*item)};
    }
};

template <class Record, class Value = Json>
struct Field {
    std::string_view key;
    Presence presence = Presence::required;
    // Converts the member's value into the record; the failure text otherwise.
    std::expected<void, std::string> (*read)(Record& record, const Value& value) = nullptr;
};

namespace detail {

template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

template <auto Member, class Value>
std::expected<void, std::string> read_member(typename member_of<decltype(Member)>::record& record, const Value& value) {
    auto got = ValueReader<typename member_of<decltype(Member)>::type, Value>::read(value);
    if (!got) {
        return std::unexpected(std::move(got.error()));
    }
    record.*Member = std::move(*got);
    return {};
}

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string too_short(std::size_t length, std::string_view record_name, std::size_t fields);
std::string too_long(std::size_t length);

}  // namespace detail

// The field `key` stored in `Member` and read by its type's `ValueReader`.
template <auto Member, class Value = Json>
constexpr Field<typename detail::member_of<decltype(Member)>::record, Value> field(
    std::string_view key, Presence presence = Presence::required) {
    return {key, presence, &detail::read_member<Member, Value>};
}

template <class Record, class Value>
[[nodiscard]] std::expected<Record, std::string> read_record(const Value& value, std::string_view record_name,
                                                             std::span<const Field<Record, Value>> fields) {
    Record record{};
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            std::size_t index = 0;
            while (index < fields.size() && fields[index].key != key) {
                ++index;
            }
            if (index == fields.size()) {
                continue;
            }
            if (seen[index]) {
                return std::unexpected(detail::duplicate_field(fields[index].key));
            }
            seen[index] = true;
            if (auto read = fields[index].read(record, member); !read) {
                return std::unexpected(std::move(read.error()));
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::required) {
                return std::unexpected(detail::missing_field(fields[i].key));
            }
        }
        return record;
    }
    if (value.is_array()) {
        const std::size_t length = value.size();
        std::size_t next = 0;  // next element to read
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (next >= length) {
                if (fields[i].presence == Presence::defaulted) {
                    continue;
                }
                return std::unexpected(detail::too_short(i, record_name, fields.size()));
            }
            if (auto read = fields[i].read(record, value[next]); !read) {
                return std::unexpected(std::move(read.error()));
            }
            ++next;
        }
        if (next < length) {
            return std::unexpected(detail::too_long(length));
        }
        return record;
    }
    return std::unexpected(invalid_type(value, std::string("struct ").append(record_name)));
}

template <class Record, class Value, std::size_t N>
[[nodiscard]] std::expected<Record, std::string> read_record(const Value& value, std::string_view record_name,
                                                             const std::array<Field<Record, Value>, N>& fields) {
    return read_record<Record, Value>(value, record_name, std::span<const Field<Record, Value>>(fields));
}

}  // namespace gs::base
