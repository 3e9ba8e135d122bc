/*
 * Compiles a small subset of CSS selectors and matches them against a tree built by Gumbo, with
 * helpers to walk that tree and read its text and attributes. Compiling turns the text into
 * comma-separated alternatives, each a chain of compounds joined by spaces, and gives nothing for
 * syntax outside the subset. Matching tests an element against the last compound of a chain and
 * then climbs its parents for the others. Names are lower-cased while compiling so that matching
 * can compare them directly with the parser's names. The tree is only read, and attribute values
 * are handed out as views into it.
 */
#include "bandcamp/html_selector.hpp"

#include <gumbo.h>

#include "base/unicode.hpp"

namespace gs::bandcamp {

namespace {

bool is_element(const GumboNode& node) { return node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE; }

// Bytes from 0x80 up are accepted so that a UTF-8 name passes whole. The cast matters because
// plain char may be signed, which would make those bytes negative.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_ascii_space(char c) { return is_space(c); }

// A cursor over the selector text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool done() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return done() ? '\0' : text_[pos_]; }
    // The done() test keeps the '\0' that peek() gives at the end from being taken as a real
    // character.
    bool take(char c) {
        if (peek() != c || done()) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool skip_space() {
        const auto start = pos_;
        while (!done() && is_space(text_[pos_])) {
            ++pos_;
        }
        return pos_ > start;
    }
    std::optional<std::string> ident() {
        const auto start = pos_;
        while (!done() && is_ident_char(text_[pos_])) {
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        return std::string(text_.substr(start, pos_ - start));
    }
    // An attribute value with or without quotes: [type=text] falls back to an identifier, while
    // [type="text"] may hold any character but a backslash or its own quote. A failure can leave
    // the cursor past the opening quote, which is harmless because the callers then give up the
    // whole selector.
    std::optional<std::string> quoted() {
        const char quote = peek();
        if (quote != '\'' && quote != '"') {
            return ident();
        }
        ++pos_;
        const auto end = text_.find(quote, pos_);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string value(text_.substr(pos_, end - pos_));
        if (value.find('\\') != std::string::npos) {
            return std::nullopt;  // escapes are not needed by any selector of ours
        }
        pos_ = end + 1;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads the rest of an attribute test once the caller has taken the '['. The accepted forms are
// [name], [name=value] and [name*=value]; another operator such as ^= fails at the test for '='.
std::optional<Selector::Attribute> read_attribute(Reader& in) {
    in.skip_space();
    auto name = in.ident();
    if (!name) {
        return std::nullopt;
    }
    Selector::Attribute attribute;
    attribute.name = base::to_ascii_lower(*name);
    in.skip_space();
    // No operator follows the name, so the test is for presence and the value stays unset.
    if (in.take(']')) {
        return attribute;
    }
    if (in.take('*')) {
        attribute.op = Selector::Attribute::Op::contains;
    } else {
        attribute.op = Selector::Attribute::Op::equals;
    }
    if (!in.take('=')) {
        return std::nullopt;
    }
    in.skip_space();
    auto value = in.quoted();
    if (!value) {
        return std::nullopt;
    }
    attribute.value = std::move(*value);
    in.skip_space();
    if (!in.take(']')) {
        return std::nullopt;
    }
    return attribute;
}

// Reads one compound such as div#main.item[href]. A type or '*' can only come first; ids, classes
// and attributes may then follow in any order and number. At least one part is required, so an
// empty stretch, as between two commas, is refused.
std::optional<Selector::Compound> read_compound(Reader& in) {
    Selector::Compound compound;
    bool any = false;
    if (in.take('*')) {
        any = true;
    } else if (auto type = in.ident()) {
        compound.type = base::to_ascii_lower(*type);
        const GumboTag tag = gumbo_tag_enum(compound.type.c_str());
        // -1 marks a type Gumbo has no number for. Matching then compares the name kept in
        // compound.type instead.
        compound.tag = tag == GUMBO_TAG_UNKNOWN ? -1 : static_cast<int>(tag);
        any = true;
    }
    for (;;) {
        if (in.take('#')) {
            auto id = in.ident();
            if (!id) {
                return std::nullopt;
            }
            compound.ids.push_back(std::move(*id));
        } else if (in.take('.')) {
            auto name = in.ident();
            if (!name) {
                return std::nullopt;
            }
            compound.classes.push_back(std::move(*name));
        } else if (in.take('[')) {
            auto attribute = read_attribute(in);
            if (!attribute) {
                return std::nullopt;
            }
            compound.attributes.push_back(std::move(*attribute));
        } else {
            break;
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return compound;
}

// The name of an element the parser has no number for.
std::string_view tag_name(const GumboNode& node) {
    // A copy, since the Gumbo call below trims the piece in place from the whole tag text down to
    // its name. The view returned points into the HTML source, which must still be alive.
    GumboStringPiece piece = node.v.element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return {piece.data, piece.length};
}

// Compares whole words of the class list: "art" is found in "big art" but not in "artwork". An
// empty name matches nothing.
bool has_class(std::string_view list, std::string_view name) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && is_ascii_space(list[pos])) {
            ++pos;
        }
        const auto start = pos;
        while (pos < list.size() && !is_ascii_space(list[pos])) {
            ++pos;
        }
        if (pos > start && list.substr(start, pos - start) == name) {
            return true;
        }
    }
    return false;
}

// HTML compares the values of some attributes without ASCII case; of those
// our selectors use only "type".
bool value_equals(std::string_view name, std::string_view found, std::string_view wanted) {
    if (name == "type") {
        return base::equal_ignoring_ascii_case(found, wanted);
    }
    return found == wanted;
}

// Every part of the compound must hold. With '*', or with no type written, tag is negative and
// type is empty, so neither type test runs and any element passes on to the others.
bool matches_compound(const GumboNode& node, const Selector::Compound& compound) {
    if (compound.tag >= 0) {
        if (static_cast<int>(node.v.element.tag) != compound.tag) {
            return false;
        }
    } else if (!compound.type.empty()) {
        // The number test comes first: an element with a known tag can't carry a name that Gumbo
        // didn't recognise.
        if (node.v.element.tag != GUMBO_TAG_UNKNOWN || base::to_ascii_lower(tag_name(node)) != compound.type) {
            return false;
        }
    }
    for (const auto& id : compound.ids) {
        auto found = attribute(node, "id");
        if (!found || *found != id) {
            return false;
        }
    }
    if (!compound.classes.empty()) {
        auto list = attribute(node, "class");
        if (!list) {
            return false;
        }
        for (const auto& name : compound.classes) {
            if (!has_class(*list, name)) {
                return false;
            }
        }
    }
    for (const auto& wanted : compound.attributes) {
        auto found = attribute(node, wanted.name);
        if (!found) {
            return false;
        }
        switch (wanted.op) {
            case Selector::Attribute::Op::exists: break;
            case Selector::Attribute::Op::equals:
                if (!value_equals(wanted.name, *found, wanted.value)) {
                    return false;
                }
                break;
            case Selector::Attribute::Op::contains:
                // find() reports an empty text at position 0 of any value, so without this test an
                // empty wanted value would match wherever the attribute exists.
                if (wanted.value.empty() || found->find(wanted.value) == std::string_view::npos) {
                    return false;
                }
                break;
        }
    }
    return true;
}

// Answers null at the top of the tree, where the parent is the document node, and this is what
// ends the climb in matches_complex.
const GumboNode* parent_element(const GumboNode& node) {
    const GumboNode* parent = node.parent;
    return parent != nullptr && is_element(*parent) ? parent : nullptr;
}

// Only descendant combinators: the nearest matching ancestor is always the
// best choice, so no backtracking is needed.
bool matches_complex(const GumboNode& node, const Selector::Complex& complex) {
    if (complex.empty() || !matches_compound(node, complex.back())) {
        return false;
    }
    const GumboNode* at = &node;
    // Works from right to left. For "div p a" the node must match "a", then i = 2 looks for the
    // nearest "p" above it, and i = 1 for a "div" above that "p". Climbing one step before each
    // search keeps one element from serving two compounds.
    for (std::size_t i = complex.size() - 1; i > 0; --i) {
        at = parent_element(*at);
        while (at != nullptr && !matches_compound(*at, complex[i - 1])) {
            at = parent_element(*at);
        }
        if (at == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

// "div a, p" gives two alternatives, the first with two compounds. One unreadable part rejects the
// whole text, as do an empty text and a trailing comma, because a compound is expected at the
// start and after each comma.
std::optional<Selector> Selector::compile(std::string_view text) {
    Reader in(text);
    std::vector<Complex> alternatives;
    in.skip_space();
    for (;;) {
        Complex complex;
        for (;;) {
            auto compound = read_compound(in);
            if (!compound) {
                return std::nullopt;
            }
            complex.push_back(std::move(*compound));
            // The space is remembered because it is itself the descendant combinator, yet it means
            // nothing before a comma or at the end. "a>b" stops at the test below; "a > b" passes
            // it and fails when the next compound is read from '>'.
            const bool spaced = in.skip_space();
            if (in.done() || in.peek() == ',') {
                break;
            }
            if (!spaced) {
                return std::nullopt;  // a combinator we do not know
            }
        }
        alternatives.push_back(std::move(complex));
        if (in.done()) {
            break;
        }
        in.take(',');
        in.skip_space();
    }
    return Selector(std::move(alternatives));
}

bool Selector::matches(const HtmlNode& element) const {
    if (!is_element(element)) {
        return false;
    }
    for (const auto& complex : alternatives_) {
        if (matches_complex(element, complex)) {
            return true;
        }
    }
    return false;
}

// Visits the elements below root in document order, not root itself. A false from visit ends the
// whole walk rather than skipping one subtree. A template element is visited, but its contents are
// not.
void for_each_element(const HtmlNode& root, const std::function<bool(const HtmlNode&)>& visit) {
    // Pre-order walk with an explicit stack of (children, next index).
    struct Frame {
        const GumboVector* children;
        unsigned int next;
    };
    std::vector<Frame> stack;
    auto children_of = [](const GumboNode& node) -> const GumboVector* {
        if (node.type == GUMBO_NODE_DOCUMENT) {
            return &node.v.document.children;
        }
        if (node.type == GUMBO_NODE_ELEMENT) {
            return &node.v.element.children;
        }
        return nullptr;  // text, comments, and template contents
    };
    if (const auto* children = children_of(root)) {
        stack.push_back({children, 0});
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children->length) {
            stack.pop_back();
            continue;
        }
        // The index advances before the child's own frame is pushed. That push may move the
        // stack's storage and leave top dangling, so top must not be used after it.
        const auto* child = static_cast<const GumboNode*>(top.children->data[top.next++]);
        if (!is_element(*child)) {
            continue;
        }
        if (!visit(*child)) {
            return;
        }
        if (const auto* children = children_of(*child)) {
            stack.push_back({children, 0});
        }
    }
}

// Joins the text nodes below the element in document order. The separator goes between any two
// nodes, whitespace ones included: with "|", <p>a<b>b</b> c</p> gives "a|b| c". Anything but an
// ordinary element as the start gives an empty string.
std::string element_text(const HtmlNode& element, std::string_view separator) {
    std::string out;
    bool first = true;
    std::vector<std::pair<const GumboVector*, unsigned int>> stack;
    if (element.type == GUMBO_NODE_ELEMENT) {
        stack.emplace_back(&element.v.element.children, 0);
    }
    while (!stack.empty()) {
        auto& [children, next] = stack.back();
        if (next >= children->length) {
            stack.pop_back();
            continue;
        }
        // The child is fetched and next advanced before emplace_back can invalidate both
        // references into the stack.
        const auto* child = static_cast<const GumboNode*>(children->data[next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                if (!first) {
                    out += separator;
                }
                first = false;
                out += child->v.text.text;
                break;
            case GUMBO_NODE_ELEMENT: stack.emplace_back(&child->v.element.children, 0); break;
            default: break;  // comments; template contents are not in the tree
        }
    }
    return out;
}

// The name is compared exactly, so it must be given in lower case, as the parser stores HTML
// attribute names. An attribute written without a value gives an empty view, distinct from an
// absent one. The view is valid only as long as the parsed tree.
std::optional<std::string_view> attribute(const HtmlNode& element, std::string_view name) {
    if (!is_element(element)) {
        return std::nullopt;
    }
    const GumboVector& attributes = element.v.element.attributes;
    for (unsigned int i = 0; i < attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(attributes.data[i]);
        // Namespaced attributes, such as xlink:href inside an SVG, are passed over so they can't
        // stand in for the plain name.
        if (attr->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == attr->name) {
            return std::string_view(attr->value);
        }
    }
    return std::nullopt;
}

}  // namespace gs::bandcamp
