/*
 * Turns JSON text into values, picks typed C++ values out of them and writes values back as
 * compact text. Parsing runs the library's event parser over a builder that grows the tree in
 * place; the finished tree is handed out only after a last check for stray NUL bytes. Failures
 * travel as text in `std::expected`, and syntax errors carry a line and column. The work is done
 * by templates over the JSON type, which the public functions near the end bind to `Json` or
 * `OrderedJson`. Nothing is kept between calls.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>

#include "base/json_elements.hpp"
#include "base/json_record.hpp"

namespace gs::base {

namespace {

// 127 nested brackets pass and the 128th is refused. `DomBuilder::open` and `DepthChecker::open`
// must agree on this, or `check_parses` would judge a text differently from `parse`.
constexpr std::size_t kDepthLimit = 128;  // the reader refuses this many open arrays/objects

// Quoting of a text inside error messages: quotes, backslashes and control
// characters (C0, DEL and C1) escaped.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", next);
                out += buf;
                // Steps over the second byte, which the loop would otherwise copy as a lone
                // continuation byte.
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// Names the kind of a value, and its content where it is a scalar, for the "invalid type"
// messages. Arrays and objects are named by kind only, which keeps the message short whatever
// their size.
template <class J>
std::string describe_any(const J& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
        // Goes through `format_double`, so a whole float keeps its fraction: 5.0 reads as
        // "floating point `5.0`" and can't be mistaken for an integer.
        case nlohmann::json::value_t::number_float:
            return "floating point `" + format_double(value.template get<double>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + quote(value.template get_ref<const typename J::string_t&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        case nlohmann::json::value_t::discarded: return "null";
    }
    return "null";
}

template <class J>
std::string invalid_type_any(const J& value, std::string_view expected) {
    return "invalid type: " + describe_any(value) + ", expected " + std::string(expected);
}

// Used when the kind was right but the number doesn't fit. It takes the integer as text so that
// signed and unsigned callers can share it.
std::string invalid_value(const std::string& integer, std::string_view expected) {
    return "invalid value: integer `" + integer + "`, expected " + std::string(expected);
}

// Integers of the integer kinds only, range-checked against T.
template <class T, class J>
std::expected<T, std::string> read_integer(const J& value, std::string_view expected) {
    // The unsigned kind has to be tested first, because `is_number_integer` is true for it as
    // well. Read as a signed number, 18446744073709551615 would turn into -1.
    if (value.is_number_unsigned()) {
        const auto n = value.template get<std::uint64_t>();
        // For i64, 9223372036854775808 is one past the maximum and is refused here; for u64 the
        // comparison can't be true.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(std::to_string(n), expected));
        }
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.template get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign is tested before the cast, since a negative number cast to unsigned wraps
            // to a huge one. For u32, -1 stops at the first test and 4294967296 at the second.
            if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
                return std::unexpected(invalid_value(std::to_string(n), expected));
            }
        } else {
            if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
                return std::unexpected(invalid_value(std::to_string(n), expected));
            }
        }
        return static_cast<T>(n);
    }
    // Floats end up here even when they are whole: 3.0 is refused as a floating point value and
    // not rounded or converted.
    return std::unexpected(invalid_type_any(value, expected));
}

// Accepts all three number kinds, so `1` and `1.0` both read as 1.0. Integers beyond 2^53 are
// rounded to a double: 9007199254740993 becomes 9007199254740992.
template <class J>
std::expected<double, std::string> read_f64_any(const J& value) {
    if (value.is_number_unsigned()) {
        return static_cast<double>(value.template get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<double>(value.template get<std::int64_t>());
    }
    if (value.is_number_float()) {
        return value.template get<double>();
    }
    return std::unexpected(invalid_type_any(value, "f64"));
}

template <class J>
std::expected<bool, std::string> read_bool_any(const J& value) {
    if (value.is_boolean()) {
        return value.template get<bool>();
    }
    return std::unexpected(invalid_type_any(value, "a boolean"));
}

template <class J>
std::expected<std::string, std::string> read_string_any(const J& value) {
    if (value.is_string()) {
        return value.template get<std::string>();
    }
    return std::unexpected(invalid_type_any(value, "a string"));
}

// Line and column (1-based line, column counted in bytes since the line
// start) of the byte before `offset`, as the reader reports them.
std::string at_position(std::string_view text, std::size_t offset) {
    // The parser can report a position one past the text when it ran into the end, so the offset
    // is clamped before the loop indexes by it.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset just past the bracket that opens the nesting level `depth`.
std::size_t offset_of_depth(std::string_view text, std::size_t depth) {
    std::size_t level = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so an escaped quote doesn't end the string
            // and brackets behind it aren't counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++level == depth) {
                return i + 1;
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return text.size();
}

enum class Container { array, object };

// Builds the value from the parser's events. With `KeepDuplicates` every
// object member is appended in text order; otherwise a repeated key
// overwrites the earlier value in place. With a handler, each element of an
// array under `handed_key` in the top-level object is offered to it once
// complete, and left out of the value when taken.
template <class J, bool KeepDuplicates>
class DomBuilder {
public:
    using Handler = std::function<std::expected<bool, std::string>(J&)>;

    // The text and the key are held as views and the handler as a pointer, so all three must
    // outlive the builder. Without a handler no key is ever treated as handed.
    explicit DomBuilder(std::string_view text, std::string_view handed_key = {}, const Handler* handler = nullptr)
        : text_(text), handed_key_(handed_key), handler_(handler) {}

    bool null() { return put(J(nullptr)); }
    bool boolean(bool v) { return put(J(v)); }
    bool number_integer(std::int64_t v) { return put(J(v)); }
    bool number_unsigned(std::uint64_t v) { return put(J(v)); }
    bool number_float(double v, const std::string&) { return put(J(v)); }
    // Moves the parser's token buffer into the value, saving a copy of each string.
    bool string(std::string& v) { return put(J(std::move(v))); }
    // JSON text has no binary values; the library's event interface still asks for this method.
    bool binary(typename J::binary_t&) { return put(J(nullptr)); }
    bool start_object(std::size_t) { return open(J::object(), Container::object); }
    bool start_array(std::size_t) { return open(J::array(), Container::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // The comparison must come before `k` is moved from below. A stack of one means that the
        // top-level object is the only open container, so the same key deeper down doesn't match.
        at_handed_key_ = handler_ != nullptr && stack_.size() == 1 && k == handed_key_;
        auto& object = stack_.back()->template get_ref<typename J::object_t&>();
        // Appends to the underlying vector directly, because the ordered map's own insertion would
        // find the earlier key and not add a second member. `{"a":1,"a":2}` thus keeps both.
        if constexpr (KeepDuplicates) {
            using Base = typename J::object_t::Container;
            auto& members = static_cast<Base&>(object);
            members.emplace_back(std::move(k), J());
            slot_ = &members.back().second;
        } else {
            // Creates a null member for a new key or finds the old one; `place` then assigns
            // through the slot. `{"a":1,"a":2}` ends as a single `a` with value 2.
            slot_ = &object[std::move(k)];
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
        error_ = describe_error(position, last_token, ex.what());
        return false;
    }

    // Moves the tree out, so it is called once, after the parse has succeeded.
    [[nodiscard]] J take() { return std::move(root_); }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    // Puts a value where the parser stands: as the root, at the end of the open array, or in the
    // slot of the last key. Returns its address in the tree, which `open` keeps on the stack.
    J* place(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J& top = *stack_.back();
        if (top.is_array()) {
            // May reallocate the array and move its elements. No pointer on the stack suffers,
            // because the array is the innermost open container and none of its elements is still
            // open.
            top.push_back(std::move(v));
            return &top.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(J&& v) {
        place(std::move(v));
        return offer();
    }
    // Attaches the empty container to its parent first and then makes it the innermost one, so
    // that later events fill it where it lies.
    bool open(J&& v, Container kind) {
        // `kinds_.size() + 1` is the depth this container would have. Returning false makes the
        // parser stop without calling `parse_error`, so the message has to be set here.
        if (kinds_.size() + 1 >= kDepthLimit) {
            error_ = "recursion limit exceeded" + at_position(text_, offset_of_depth(text_, kDepthLimit));
            return false;
        }
        // Only an array standing directly as the value of the handed key counts. An object or
        // scalar there is built as usual.
        const bool handed = at_handed_key_ && stack_.size() == 1 && kind == Container::array;
        // Cleared with the first container opened after the key, so nothing nested inside it is
        // taken for the handed array.
        at_handed_key_ = false;
        stack_.push_back(place(std::move(v)));
        kinds_.push_back(kind);
        if (handed) {
            handed_ = stack_.back();
        }
        return true;
    }
    bool close() {
        // Must run before `offer`: the handed array itself is no element to offer, and with
        // `handed_` null `offer` returns before it looks at a stack that may be empty.
        if (stack_.back() == handed_) {
            handed_ = nullptr;
        }
        stack_.pop_back();
        kinds_.pop_back();
        return offer();
    }
    // Offers the element just completed, when it belongs to the handed array.
    bool offer() {
        // After a scalar or a closed container, the top of the stack is its parent. Elements
        // nested deeper have another parent and are passed over, so only direct elements reach the
        // handler.
        if (handed_ == nullptr || stack_.back() != handed_) {
            return true;
        }
        auto taken = (*handler_)(handed_->back());
        if (!taken) {
            // The handler's own error becomes the result of the whole parse, without a position
            // added.
            error_ = std::move(taken.error());
            return false;
        }
        if (*taken) {
            // Dropping a taken element at once keeps the array from growing; a handler that takes
            // every element leaves it empty.
            handed_->template get_ref<typename J::array_t&>().pop_back();
        }
        return true;
    }

    // Words the parser's complaint the way the pages have always seen it.
    std::string describe_error(std::size_t position, const std::string& last_token, std::string_view what) const {
        // The parser counts the failed read at the end too, so a position beyond the size means
        // that the text ran out.
        const bool at_end = position > text_.size() || what.find("unexpected end of input") != std::string_view::npos;
        const auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
        std::string kind;
        // The order of these tests matters: the library's string errors share the words "invalid
        // string", so the narrower phrases come first and that one catches the rest.
        if (has("number overflow")) {
            kind = "number out of range";
        } else if (has("missing closing quote")) {
            kind = "EOF while parsing a string";
        } else if (has("control character")) {
            kind = "control character (\\u0000-\\u001F) found while parsing a string";
        } else if (has("surrogate") || has("ill-formed UTF-8")) {
            kind = "invalid unicode code point";
        } else if (has("invalid string")) {
            kind = "invalid escape";
        } else if (has("invalid number")) {
            kind = "invalid number";
        } else if (has("invalid literal")) {
            const char first = last_token.empty() ? '\0' : last_token.front();
            kind = (first == 't' || first == 'f' || first == 'n') ? "expected ident" : "expected value";
        } else if (at_end) {
            if (kinds_.empty()) {
                kind = "EOF while parsing a value";
            } else if (kinds_.back() == Container::array) {
                // `[1,` stops where a value is due and reports a missing value. `[` stops at the
                // same point, but its last character shows that the list had only been opened, so
                // it reports the list.
                kind = has("parsing value") && last_significant() != '[' ? "EOF while parsing a value"
                                                                         : "EOF while parsing a list";
            } else {
                kind = has("parsing value") ? "EOF while parsing a value" : "EOF while parsing an object";
            }
        } else if (has("expected end of input")) {
            kind = "trailing characters";
        } else if (has("parsing object key")) {
            // A closing brace where a key is due means a comma came before it, as in `{"a":1,}`.
            // The matching case for arrays, `[1,]`, is recognised further down by the unexpected
            // `]`.
            kind = has("unexpected '}'") ? "trailing comma" : "key must be a string";
        } else if (has("parsing object separator")) {
            kind = "expected `:`";
        } else if (has("parsing object -")) {
            // The dash is part of the phrase, so that it matches only the plain object context and
            // not "parsing object key".
            kind = "expected `,` or `}`";
        } else if (has("parsing array")) {
            kind = "expected `,` or `]`";
        } else if (!kinds_.empty() && kinds_.back() == Container::array && has("unexpected ']'")) {
            kind = "trailing comma";
        } else {
            kind = "expected value";
        }
        return kind + at_position(text_, position);
    }

    // Looks past trailing whitespace, so `[` followed by blanks is still seen as a list just
    // opened.
    [[nodiscard]] char last_significant() const {
        const auto end = text_.find_last_not_of(" \t\r\n");
        return end == std::string_view::npos ? '\0' : text_[end];
    }

    std::string_view text_;
    std::string_view handed_key_;
    const Handler* handler_ = nullptr;
    bool at_handed_key_ = false;  // the last key read is `handed_key_` in the top-level object
    J* handed_ = nullptr;         // the open array whose elements go to the handler
    J root_;
    // The open containers, outermost first, as addresses inside `root_`. `kinds_` is pushed and
    // popped in step with it and also serves the error wording.
    std::vector<J*> stack_;
    std::vector<Container> kinds_;
    // Where the value of the last key goes. Valid only from `key` to the next `place`, since
    // another member may move the storage.
    J* slot_ = nullptr;
    std::string error_;
};

// The parser takes a NUL outside a string for the end of the text: a text it
// accepted that still holds one has characters after its value.
std::expected<void, std::string> refuse_nul(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul == std::string_view::npos) {
        return {};
    }
    return std::unexpected("trailing characters" + at_position(text, nul + 1));
}

template <class J, bool KeepDuplicates>
std::expected<J, std::string> parse_with(std::string_view text, std::string_view handed_key = {},
                                         const typename DomBuilder<J, KeepDuplicates>::Handler* handler = nullptr) {
    DomBuilder<J, KeepDuplicates> builder(text, handed_key, handler);
    // `true` makes the parser insist on the end of the text after the value, and `false` refuses
    // comments.
    const bool ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        // The fallback serves a stop that left no text, such as a handler returning an empty
        // error.
        return std::unexpected(builder.error().empty() ? std::string("expected value") + at_position(text, 0)
                                                       : builder.error());
    }
    if (auto whole = refuse_nul(text); !whole) {
        return std::unexpected(std::move(whole.error()));
    }
    return builder.take();
}

// Follows the parser's events only to refuse what `parse` refuses.
class DepthChecker {
public:
    static bool null() { return true; }
    static bool boolean(bool) { return true; }
    static bool number_integer(std::int64_t) { return true; }
    static bool number_unsigned(std::uint64_t) { return true; }
    static bool number_float(double, const std::string&) { return true; }
    static bool string(std::string&) { return true; }
    static bool binary(Json::binary_t&) { return true; }
    static bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    static bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Counts the new level before comparing, so the 128th open bracket gives 128 < 128 and is
    // refused.
    bool open() { return ++depth_ < kDepthLimit; }  // as DomBuilder::open
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

// The library's own text of one value: the reference for everything below.
template <class J>
std::string library_dump(const J& value) {
    // Compact, with non-ASCII characters left as they are. The `replace` handler writes U+FFFD for
    // ill-formed UTF-8, where the default one would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), 0 for none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // `at` must lie inside the text. An ASCII lead gives 0 as well, so callers deal with bytes
    // below 0x80 themselves.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(at);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return in(at + 1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F a
        // surrogate: ED A0 80 would be U+D800.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // The same for four bytes: F0 needs at least 90 to avoid an overlong form, and F4 90 80 80
        // would already be U+110000.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) && in(at + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Whether the library writes the text between its quotes unchanged: no
// character it escapes (quote, backslash, below U+0020) and well-formed UTF-8.
bool written_as_is(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') {
                return false;
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

template <class J>
void append_string(std::string& out, std::string_view text) {
    if (written_as_is(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        // The slow path copies the text into a temporary value so that the library does the
        // escaping.
        out += library_dump(J(std::string(text)));
    }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integers take 20 characters, sign included, and `to_chars` writes no
    // terminator.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

// The library's compact text of a value, written straight into `out`:
// texts that need no escaping, numbers (floats through the library's own
// digit writer) and the structure by hand, every other value (escaped or
// ill-formed texts, binary) by the library itself, so the bytes are the
// library's.
template <class J>
void append_value(std::string& out, const J& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            // Members come in the container's own order, and a value parsed with duplicates kept
            // writes each of them again. The function calls itself once per nesting level, so
            // stack use grows with the depth of the value.
            for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_string<J>(out, key);
                out += ':';
                append_value(out, member);
            }
            out += '}';
            return;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const J& element : value.template get_ref<const typename J::array_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                append_value(out, element);
            }
            out += ']';
            return;
        }
        case Type::string: {
            const auto& text = value.template get_ref<const typename J::string_t&>();
            if (written_as_is(text)) {
                out += '"';
                out += text;
                out += '"';
            } else {
                // Dumps the value itself, which spares the copy that `append_string` would make.
                out += library_dump(value);
            }
            return;
        }
        case Type::null: out += "null"; return;
        case Type::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case Type::number_integer: append_integer(out, value.template get<std::int64_t>()); return;
        case Type::number_unsigned: append_integer(out, value.template get<std::uint64_t>()); return;
        case Type::number_float: {
            // As the library's serializer writes a double: its own shortest digits.
            const double number = value.template get<double>();
            // JSON has no NaN or infinity; the library writes null for them, and its digit writer
            // takes finite numbers only.
            if (!std::isfinite(number)) {
                out += "null";
                return;
            }
            char buf[64];
            // Not interchangeable with `format_double`: 1e16 is `1e+16` here and `1e16` there.
            const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, number);
            out.append(buf, static_cast<std::size_t>(end - buf));
            return;
        }
        default: out += library_dump(value); return;
    }
}

template <class J>
std::string dump_any(const J& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace

std::string describe(const Json& value) { return describe_any(value); }
std::string describe(const OrderedJson& value) { return describe_any(value); }
std::string invalid_type(const Json& value, std::string_view expected) { return invalid_type_any(value, expected); }
std::string invalid_type(const OrderedJson& value, std::string_view expected) {
    return invalid_type_any(value, expected);
}

std::expected<std::int64_t, std::string> read_i64(const Json& v) { return read_integer<std::int64_t>(v, "i64"); }
std::expected<std::int64_t, std::string> read_i64(const OrderedJson& v) { return read_integer<std::int64_t>(v, "i64"); }
std::expected<std::uint64_t, std::string> read_u64(const Json& v) { return read_integer<std::uint64_t>(v, "u64"); }
std::expected<std::uint64_t, std::string> read_u64(const OrderedJson& v) {
    return read_integer<std::uint64_t>(v, "u64");
}
std::expected<std::uint32_t, std::string> read_u32(const Json& v) { return read_integer<std::uint32_t>(v, "u32"); }
std::expected<std::uint32_t, std::string> read_u32(const OrderedJson& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
std::expected<double, std::string> read_f64(const Json& v) { return read_f64_any(v); }
std::expected<double, std::string> read_f64(const OrderedJson& v) { return read_f64_any(v); }
std::expected<bool, std::string> read_bool(const Json& v) { return read_bool_any(v); }
std::expected<bool, std::string> read_bool(const OrderedJson& v) { return read_bool_any(v); }
std::expected<std::string, std::string> read_string(const Json& v) { return read_string_any(v); }
std::expected<std::string, std::string> read_string(const OrderedJson& v) { return read_string_any(v); }
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
    return ValueReader<std::vector<std::string>, Json>::read(v);
}
std::expected<std::vector<std::string>, std::string> read_string_list(const OrderedJson& v) {
    return ValueReader<std::vector<std::string>, OrderedJson>::read(v);
}
std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const Json& v) {
    return ValueReader<std::vector<std::int64_t>, Json>::read(v);
}
std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const OrderedJson& v) {
    return ValueReader<std::vector<std::int64_t>, OrderedJson>::read(v);
}

std::expected<Json, std::string> parse(std::string_view text) { return parse_with<Json, false>(text); }

// Answers whether `parse` would accept the text, without building a tree for the good case. A
// refused text is read a second time, because `DepthChecker` keeps no error text.
std::expected<void, std::string> check_parses(std::string_view text) {
    DepthChecker checker;
    if (Json::sax_parse(text.begin(), text.end(), &checker, nlohmann::json::input_format_t::json, true, false)) {
        return refuse_nul(text);
    }
    // Refused: the parse words why.
    auto parsed = parse(text);
    if (parsed) {
        return {};
    }
    return std::unexpected(std::move(parsed.error()));
}

std::expected<OrderedJson, std::string> parse_keeping_duplicates(std::string_view text) {
    return parse_with<OrderedJson, true>(text);
}

// The handler sees each element while the rest of the text is still unread, so it may have taken
// some before the parse fails. What it did with them has to be undone by the caller if that
// matters.
std::expected<OrderedJson, std::string> parse_keeping_duplicates(std::string_view text, std::string_view key,
                                                                 const ElementHandler& element) {
    return parse_with<OrderedJson, true>(text, key, &element);
}

// Null means that the value is no object or lacks the key; a member holding JSON null gives a
// valid pointer. The pointer leads into `value` and lasts no longer than that member.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto& object = value.get_ref<const Json::object_t&>();
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

// Follows the keys one level at a time and gives up at the first one missing. An empty path gives
// `value` itself.
const Json* member(const Json& value, std::initializer_list<std::string_view> path) {
    const Json* at = &value;
    for (auto key : path) {
        at = member(*at, key);
        if (at == nullptr) {
            return nullptr;
        }
    }
    return at;
}

// A missing member and one of another type both give null, so callers can't tell them apart here.
const std::string* string_member(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string format_double(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Shortest digits and exponent, then laid out plain for moderate
    // magnitudes and as d.ddde±x beyond them.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    // `from_chars` accepts a minus but no plus, so the plus is stepped over: "e+06" is read from
    // "06" and "e-06" from "-06".
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // position of the decimal point after the first digit run
    const int k = kk - length;
    std::string out = sign;
    // All digits stand before the point. 1234500 has digits 12345 and exponent 6, so kk is 7 and k
    // is 2: two zeros and ".0" follow. Zero takes this way too and gives "0.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // kk - 1 is the exponent again, written without a plus or padding.
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string dump(const Json& value) { return dump_any(value); }
std::string dump(const OrderedJson& value) { return dump_any(value); }
void append_dump(std::string& out, const Json& value) { append_value(out, value); }
void append_json_string(std::string& out, std::string_view text) { append_string<Json>(out, text); }

namespace detail {

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string too_short(std::size_t length, std::string_view record_name, std::size_t fields) {
    return "invalid length " + std::to_string(length) + ", expected struct " + std::string(record_name) + " with " +
           std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string too_long(std::size_t length) {
    return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace detail

}  // namespace gs::base
