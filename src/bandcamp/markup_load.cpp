/*
 * Estimates what parsing an HTML page would cost, without building a tree: the deepest nesting,
 * the units of work and the largest attribute count on one tag. Scan walks the text from one '<'
 * to the next and steps over comments, attributes and raw text, so that markup inside them is not
 * counted. The tags it finds drive OpenElements, which mimics the tree builder's stack and its
 * list of formatting elements, implied closings and reopenings included. The figures gather in one
 * MarkupLoad, and scanning stops once any of them passes its limit. refuse_costly_markup turns the
 * result into a message for the user, or into nothing when the page is within bounds.
 */
#include "bandcamp/markup_load.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include <gumbo.h>

namespace gs::bandcamp {

namespace {

// Work grows with depth in whole steps: a tag at depth 1023 costs nothing extra, one at depth 3000
// costs 2 units more (3000 / 1024, rounded down).
constexpr std::uint64_t kLevelsPerUnit = 1024;

// ASCII only and independent of the locale. Plain comparisons also avoid the <cctype> functions,
// whose behaviour is undefined for a negative char, and bytes of UTF-8 text can be negative.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The five characters HTML counts as whitespace; a vertical tab is not among them.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Compares without regard to ASCII case, so that </SCRIPT> ends <script>. Bytes outside A-Z must
// match exactly.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

using TagSet = std::array<bool, GUMBO_TAG_LAST + 1>;

// Turns a list of tags into a table indexed by the tag's number, so that a membership test is one
// array read. It runs at compile time for the constants below; a tag listed twice does no harm.
constexpr TagSet tag_set(std::initializer_list<GumboTag> tags) {
    TagSet set{};
    for (const GumboTag tag : tags) {
        set[tag] = true;
    }
    return set;
}

// Elements without content.
constexpr TagSet kVoid = tag_set({GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                                  GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_FRAME, GUMBO_TAG_HR, GUMBO_TAG_IMG,
                                  GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM,
                                  GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_IMAGE});

// Elements whose content is text up to their own end tag.
constexpr TagSet kRawText = tag_set({GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME,
                                     GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_TITLE, GUMBO_TAG_TEXTAREA});

// The tree builder's "special" elements: an end tag of an ordinary element
// does not reach past them.
constexpr TagSet kSpecial = tag_set({GUMBO_TAG_ADDRESS,
                                     GUMBO_TAG_APPLET,
                                     GUMBO_TAG_AREA,
                                     GUMBO_TAG_ARTICLE,
                                     GUMBO_TAG_ASIDE,
                                     GUMBO_TAG_BASE,
                                     GUMBO_TAG_BASEFONT,
                                     GUMBO_TAG_BGSOUND,
                                     GUMBO_TAG_BLOCKQUOTE,
                                     GUMBO_TAG_BODY,
                                     GUMBO_TAG_BR,
                                     GUMBO_TAG_BUTTON,
                                     GUMBO_TAG_CAPTION,
                                     GUMBO_TAG_CENTER,
                                     GUMBO_TAG_COL,
                                     GUMBO_TAG_COLGROUP,
                                     GUMBO_TAG_DD,
                                     GUMBO_TAG_DETAILS,
                                     GUMBO_TAG_DIR,
                                     GUMBO_TAG_DIV,
                                     GUMBO_TAG_DL,
                                     GUMBO_TAG_DT,
                                     GUMBO_TAG_EMBED,
                                     GUMBO_TAG_FIELDSET,
                                     GUMBO_TAG_FIGCAPTION,
                                     GUMBO_TAG_FIGURE,
                                     GUMBO_TAG_FOOTER,
                                     GUMBO_TAG_FORM,
                                     GUMBO_TAG_FRAME,
                                     GUMBO_TAG_FRAMESET,
                                     GUMBO_TAG_H1,
                                     GUMBO_TAG_H2,
                                     GUMBO_TAG_H3,
                                     GUMBO_TAG_H4,
                                     GUMBO_TAG_H5,
                                     GUMBO_TAG_H6,
                                     GUMBO_TAG_HEAD,
                                     GUMBO_TAG_HEADER,
                                     GUMBO_TAG_HGROUP,
                                     GUMBO_TAG_HR,
                                     GUMBO_TAG_HTML,
                                     GUMBO_TAG_IFRAME,
                                     GUMBO_TAG_IMG,
                                     GUMBO_TAG_INPUT,
                                     GUMBO_TAG_KEYGEN,
                                     GUMBO_TAG_LI,
                                     GUMBO_TAG_LINK,
                                     GUMBO_TAG_LISTING,
                                     GUMBO_TAG_MAIN,
                                     GUMBO_TAG_MARQUEE,
                                     GUMBO_TAG_MENU,
                                     GUMBO_TAG_META,
                                     GUMBO_TAG_NAV,
                                     GUMBO_TAG_NOEMBED,
                                     GUMBO_TAG_NOFRAMES,
                                     GUMBO_TAG_NOSCRIPT,
                                     GUMBO_TAG_OBJECT,
                                     GUMBO_TAG_OL,
                                     GUMBO_TAG_P,
                                     GUMBO_TAG_PARAM,
                                     GUMBO_TAG_PLAINTEXT,
                                     GUMBO_TAG_PRE,
                                     GUMBO_TAG_SCRIPT,
                                     GUMBO_TAG_SECTION,
                                     GUMBO_TAG_SELECT,
                                     GUMBO_TAG_SOURCE,
                                     GUMBO_TAG_STYLE,
                                     GUMBO_TAG_SUMMARY,
                                     GUMBO_TAG_TABLE,
                                     GUMBO_TAG_TBODY,
                                     GUMBO_TAG_TD,
                                     GUMBO_TAG_TEMPLATE,
                                     GUMBO_TAG_TEXTAREA,
                                     GUMBO_TAG_TFOOT,
                                     GUMBO_TAG_TH,
                                     GUMBO_TAG_THEAD,
                                     GUMBO_TAG_TITLE,
                                     GUMBO_TAG_TR,
                                     GUMBO_TAG_TRACK,
                                     GUMBO_TAG_UL,
                                     GUMBO_TAG_WBR,
                                     GUMBO_TAG_XMP,
                                     GUMBO_TAG_FOREIGNOBJECT,
                                     GUMBO_TAG_DESC,
                                     GUMBO_TAG_MI,
                                     GUMBO_TAG_MO,
                                     GUMBO_TAG_MN,
                                     GUMBO_TAG_MS,
                                     GUMBO_TAG_MTEXT,
                                     GUMBO_TAG_ANNOTATION_XML});

// Where an element is looked for "in scope": the end tag of a special
// element does not reach past these.
constexpr TagSet kScopeBoundary =
    tag_set({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
             GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
             GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML});

// Inside SVG or MathML, where the content is HTML again.
constexpr TagSet kIntegrationPoint =
    tag_set({GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE, GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN,
             GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML});

// HTML start tags that end the SVG or MathML they appear in.
constexpr TagSet kBreaksOut =
    tag_set({GUMBO_TAG_B,       GUMBO_TAG_BIG,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,   GUMBO_TAG_CENTER,
             GUMBO_TAG_CODE,    GUMBO_TAG_DD,   GUMBO_TAG_DIV,        GUMBO_TAG_DL,    GUMBO_TAG_DT,   GUMBO_TAG_EM,
             GUMBO_TAG_EMBED,   GUMBO_TAG_H1,   GUMBO_TAG_H2,         GUMBO_TAG_H3,    GUMBO_TAG_H4,   GUMBO_TAG_H5,
             GUMBO_TAG_H6,      GUMBO_TAG_HEAD, GUMBO_TAG_HR,         GUMBO_TAG_I,     GUMBO_TAG_IMG,  GUMBO_TAG_LI,
             GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,       GUMBO_TAG_NOBR,  GUMBO_TAG_OL,   GUMBO_TAG_P,
             GUMBO_TAG_PRE,     GUMBO_TAG_RUBY, GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRONG,
             GUMBO_TAG_STRIKE,  GUMBO_TAG_SUB,  GUMBO_TAG_SUP,        GUMBO_TAG_TABLE, GUMBO_TAG_TT,   GUMBO_TAG_U,
             GUMBO_TAG_UL,      GUMBO_TAG_VAR,  GUMBO_TAG_FONT});

// Start tags that end an open paragraph.
constexpr TagSet kClosesParagraph =
    tag_set({GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
             GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
             GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
             GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
             GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_H1,         GUMBO_TAG_H2,
             GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,         GUMBO_TAG_PRE,
             GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_LI,     GUMBO_TAG_DD,         GUMBO_TAG_DT,
             GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_TABLE,   GUMBO_TAG_HR,     GUMBO_TAG_XMP});

// Formatting elements: the parser keeps them in its list of active
// formatting elements and reopens those closed by another element's end.
constexpr TagSet kFormatting =
    tag_set({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT, GUMBO_TAG_I,
             GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,
             GUMBO_TAG_U});

// Elements that put a marker in that list: nothing before it is reopened inside them.
constexpr TagSet kFormattingMarker = tag_set({GUMBO_TAG_APPLET, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TD,
                                          GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE});

// Start tags before which the parser does not reopen formatting elements.
constexpr TagSet kNoReopening = tag_set(
    {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,   GUMBO_TAG_DETAILS,
     GUMBO_TAG_DIR,     GUMBO_TAG_DIV,     GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
     GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,  GUMBO_TAG_HGROUP,  GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,       GUMBO_TAG_NAV,
     GUMBO_TAG_OL,      GUMBO_TAG_P,       GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,    GUMBO_TAG_UL,         GUMBO_TAG_H1,
     GUMBO_TAG_H2,      GUMBO_TAG_H3,      GUMBO_TAG_H4,      GUMBO_TAG_H5,         GUMBO_TAG_H6,         GUMBO_TAG_PRE,
     GUMBO_TAG_LISTING, GUMBO_TAG_FORM,    GUMBO_TAG_LI,      GUMBO_TAG_DD,         GUMBO_TAG_DT,         GUMBO_TAG_PLAINTEXT,
     GUMBO_TAG_TABLE,   GUMBO_TAG_HR,      GUMBO_TAG_XMP,     GUMBO_TAG_HTML,       GUMBO_TAG_HEAD,       GUMBO_TAG_BODY,
     GUMBO_TAG_BASE,    GUMBO_TAG_LINK,    GUMBO_TAG_META,    GUMBO_TAG_STYLE,      GUMBO_TAG_SCRIPT,     GUMBO_TAG_TITLE,
     GUMBO_TAG_TEXTAREA, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,   GUMBO_TAG_TEMPLATE,   GUMBO_TAG_TR,
     GUMBO_TAG_TD,      GUMBO_TAG_TH,      GUMBO_TAG_TBODY,   GUMBO_TAG_THEAD,      GUMBO_TAG_TFOOT,      GUMBO_TAG_CAPTION,
     GUMBO_TAG_COL,     GUMBO_TAG_COLGROUP, GUMBO_TAG_FRAMESET, GUMBO_TAG_FRAME});

// Relies on the parser's enum numbering H1 to H6 consecutively.
bool is_heading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

// Start tags that end the current element: an open paragraph, or one of the
// elements whose end tag may be left out when the next of its kind begins.
bool ends_current(GumboTag opening, GumboTag current) {
    // The paragraph comes first because its rule depends only on the opening tag; the switch below
    // covers elements that are ended by their own kind.
    if (current == GUMBO_TAG_P) {
        return kClosesParagraph[opening];
    }
    // Only the innermost element is judged here. The caller asks again after each pop, so one
    // start tag can end several elements in turn.
    switch (opening) {
        case GUMBO_TAG_LI:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_A: return current == opening;
        // Terms and descriptions end each other: <dt>a<dd>b leaves only the dd open.
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT: return current == GUMBO_TAG_DD || current == GUMBO_TAG_DT;
        case GUMBO_TAG_RB:
        case GUMBO_TAG_RT:
        case GUMBO_TAG_RP:
        case GUMBO_TAG_RTC:
            // Whether a <ruby> is open at all is not checked here; start_tag() does that before it
            // asks.
            return current == GUMBO_TAG_RB || current == GUMBO_TAG_RT || current == GUMBO_TAG_RP ||
                   current == GUMBO_TAG_RTC;
        // A heading of any level ends an open heading of any level, as <h2> does right after
        // <h1>text. Any other pair leaves the current element open.
        default: return is_heading(opening) && is_heading(current);
    }
}

// The stack of open elements as the tree builder would hold it, with the
// positions of each kind kept so that every question is answered at once.
class OpenElements {
public:
    // One open element. Its index in entries_ is its depth less one, and the position lists below
    // store that index.
    struct Entry {
        GumboTag tag;
        bool foreign;     // SVG or MathML
        // An index rather than a pointer, since the list may reallocate as it grows. It stays -1
        // for markers, foreign elements and everything that is not a formatting element.
        long active = -1;  // its place in the active formatting list, if any
    };

    [[nodiscard]] std::size_t depth() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // Needs a non-empty stack; callers check empty() first or know that a table is open.
    [[nodiscard]] const Entry& top() const { return entries_.back(); }

    // An open element of the kind with no scope boundary above it.
    [[nodiscard]] bool in_scope(GumboTag tag) const {
        // Both lists hold stack indices in rising order, so comparing their last entries is
        // enough. With ruby at 4 and the last boundary at 2 the ruby is in scope; with a td at 6
        // it is not.
        const auto& found = positions_[tag];
        return !found.empty() && (boundaries_.empty() || boundaries_.back() < found.back());
    }

    // In SVG or MathML content, outside its integration points.
    [[nodiscard]] bool in_foreign_content() const { return !empty() && top().foreign && !kIntegrationPoint[top().tag]; }

    // Records the element in every index list it belongs to. The position must be taken before the
    // entry is appended, so that it equals the entry's own index. The formatting list is not
    // touched; push_element() and reopen() see to that.
    void push(Entry entry) {
        const auto at = entries_.size();
        positions_[entry.tag].push_back(at);
        if (kSpecial[entry.tag]) {
            specials_.push_back(at);
        }
        if (kScopeBoundary[entry.tag]) {
            boundaries_.push_back(at);
        }
        entries_.push_back(entry);
    }

    // Undoes push() for the innermost element and brings the formatting list up to date. Needs a
    // non-empty stack. The entry is read by reference, so its removal from entries_ has to come
    // last.
    void pop() {
        const Entry& entry = entries_.back();
        if (entry.active >= 0) {
            auto& kept = formatting_[static_cast<std::size_t>(entry.active)];
            // Closing does not take a formatting element off the list: in <div><b></div>text the
            // </div> pops the b, which then waits here to be reopened by the text. Only
            // close_formatting() marks it as ended for good.
            if (!kept.gone) {
                kept.open = false;
                ++reopenable_;
                first_reopenable_ = std::min(first_reopenable_, static_cast<std::size_t>(entry.active));
            }
        }
        // A foreign element with one of these names put no marker in the list, so it must not
        // remove one: that would discard formatting belonging to the HTML around it.
        if (kFormattingMarker[entry.tag] && !entry.foreign) {
            // Its marker goes, with everything after it.
            while (!formatting_.empty()) {
                // A copy, because the original is removed before its flags are read.
                const Formatting last = formatting_.back();
                formatting_.pop_back();
                // A closed entry that is dropped here was counted as waiting when it was popped,
                // so it leaves the count too.
                if (!last.marker && !last.open && !last.gone) {
                    --reopenable_;
                }
                if (last.marker) {
                    break;
                }
            }
            // The list has just shrunk, so the starting point for reopen() is pulled back to its
            // new end if it lay beyond.
            first_reopenable_ = std::min(first_reopenable_, formatting_.size());
        }
        // The element is the innermost of all, so where it appears in these lists it is the last
        // entry. The tests must mirror those in push(), or the lists would drift away from the
        // stack.
        positions_[entry.tag].pop_back();
        if (kSpecial[entry.tag]) {
            specials_.pop_back();
        }
        if (kScopeBoundary[entry.tag]) {
            boundaries_.pop_back();
        }
        entries_.pop_back();
    }

    // A formatting element opens and joins the active list; a marker element
    // puts its marker there.
    void push_element(GumboTag tag, bool foreign) {
        Entry entry{tag, foreign};
        // Foreign elements stay out of the list, whatever their name. An HTML element gets either
        // a marker or an entry of its own, never both.
        if (!foreign && kFormattingMarker[tag]) {
            formatting_.push_back({tag, true, false, false});
        } else if (!foreign && kFormatting[tag]) {
            // The index is taken before the append, so it names the entry added on the next line.
            entry.active = static_cast<long>(formatting_.size());
            formatting_.push_back({tag, false, true, false});
        }
        push(entry);
    }

    // Reopens, in order, the active formatting elements after the last
    // marker that some other end closed; the work it took.
    std::uint64_t reopen() {
        // The usual case, kept cheap because this is called for nearly every run of text and many
        // start tags.
        if (reopenable_ == 0) {
            return 0;
        }
        std::uint64_t work = 0;
        // Starts at the lowest index that pop() has noted, so a long list of open elements is not
        // walked again for each piece of text.
        for (std::size_t i = first_reopenable_; i < formatting_.size() && reopenable_ > 0; ++i) {
            auto& kept = formatting_[i];
            ++work;  // each look costs a little
            if (kept.marker || kept.open || kept.gone) {
                continue;
            }
            kept.open = true;
            --reopenable_;
            // Counted in 64ths of a unit, so that reopening weighs far more than looking. Two
            // elements reopened at a small depth come to 2 * (1 + 64) = 130, which is returned as
            // 2 units; the remainder is dropped.
            work += kLookPerUnit * (1 + depth() / kLevelsPerUnit);
            // Uses push() and not push_element(): the element keeps its old place in the list, and
            // a second entry would make the list grow with each reopening.
            push({kept.tag, false, static_cast<long>(i)});
        }
        // Nothing before the end is waiting any more. The next pop() of a formatting element moves
        // this back down.
        first_reopenable_ = formatting_.size();
        return work / kLookPerUnit;
    }

    // A formatting element's own end takes it off the active list once it is
    // closed (what stays open stays, as deep as the parser might keep it).
    void close_formatting(GumboTag tag) {
        const auto& found = positions_[tag];
        if (found.empty()) {
            return;
        }
        // Read before close(), which may remove the entry.
        const long active = entries_[found.back()].active;
        close(tag);
        // Shows whether close() really closed that element. In <b><div></b> the div guards the b,
        // the end tag is ignored, and the b must keep its place in the list.
        if (active >= 0 && (positions_[tag].empty() || entries_[positions_[tag].back()].active != active)) {
            formatting_[static_cast<std::size_t>(active)].gone = true;
            // Only ended entries at the tail can be removed, since open elements hold indices into
            // this list. Those in the middle stay, and reopen() skips them.
            while (!formatting_.empty() && formatting_.back().gone) {
                formatting_.pop_back();
            }
        }
    }

    // An end tag: closes the nearest open element of its kind, with all above
    // it, where the builder would; else it is ignored.
    void close(GumboTag tag) {
        // Elements the parser has no number for all match one another, as
        // they do in the parser.
        const auto& found = positions_[tag];
        // An end tag without an open element of its kind changes nothing.
        if (found.empty()) {
            return;
        }
        const std::size_t at = found.back();
        // The parts of a table end within it, whatever cells lie above.
        const bool table_part = tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD ||
                                tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_TR;
        const auto& tables = positions_[GUMBO_TAG_TABLE];
        if (table_part) {
            // A row or section belongs to the innermost table only. With a tbody at 1 and a nested
            // table at 5, </tbody> is ignored, because the part it names lies outside the nested
            // table.
            if (tag != GUMBO_TAG_TABLE && (tables.empty() || tables.back() > at)) {
                return;
            }
        } else {
            // The two guard lists differ in reach: </span> is stopped by a div opened inside the
            // span, while </div> passes over an inner section and is stopped only by a boundary
            // such as a table or a cell.
            const auto& guards = kSpecial[tag] ? boundaries_ : specials_;
            // A guard above the element (the element itself guards nothing).
            if (!guards.empty() && guards.back() > at) {
                return;
            }
        }
        // The element itself goes too: with its index at 2 and five entries open, those at 4, 3
        // and 2 are popped. Going through pop() keeps the formatting list in step.
        while (entries_.size() > at) {
            pop();
        }
    }

    // Table parts close the open part of their kind (and all inside it)
    // within the innermost table; a row outside a section gets the section
    // the parser puts there. True when the tag was a table part.
    bool open_table_part(GumboTag tag) {
        const auto& tables = positions_[GUMBO_TAG_TABLE];
        // Outside a table the tag gets no special treatment, and the caller goes on with its
        // ordinary rules.
        if (tables.empty()) {
            return false;
        }
        const std::size_t table = tables.back();
        // Finds the innermost open element among the kinds, but only above the innermost table, so
        // a cell of an outer table is never closed from a nested one. With table 0, tbody 1, tr 2,
        // td 3 and b 4, a new <td> pops 4 and 3 and leaves the row on top. The table itself always
        // stays, so top() is valid afterwards.
        auto close_within = [&](std::initializer_list<GumboTag> kinds) {
            std::size_t nearest = 0;
            bool found = false;
            for (const GumboTag kind : kinds) {
                const auto& at = positions_[kind];
                if (!at.empty() && at.back() > table && (!found || at.back() > nearest)) {
                    nearest = at.back();
                    found = true;
                }
            }
            while (found && entries_.size() > nearest) {
                pop();
            }
        };
        switch (tag) {
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                close_within({GUMBO_TAG_TD, GUMBO_TAG_TH});
                // Adds the parts that were left out: <table><td> gets a tbody and then a tr, so
                // the cell lands at depth 4. The cell itself is pushed later by start_tag(). Plain
                // push() is enough, as these parts neither format nor set a marker.
                if (top().tag == GUMBO_TAG_TABLE) {
                    push({GUMBO_TAG_TBODY, false});
                }
                if (top().tag == GUMBO_TAG_TBODY || top().tag == GUMBO_TAG_THEAD || top().tag == GUMBO_TAG_TFOOT) {
                    push({GUMBO_TAG_TR, false});
                }
                break;
            case GUMBO_TAG_TR:
                // Closing the old row takes its open cell along, and with the cell the formatting
                // begun inside it.
                close_within({GUMBO_TAG_TR});
                if (top().tag == GUMBO_TAG_TABLE) {
                    push({GUMBO_TAG_TBODY, false});
                }
                break;
            case GUMBO_TAG_TBODY:
            case GUMBO_TAG_THEAD:
            case GUMBO_TAG_TFOOT: close_within({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT}); break;
            // Other tags, among them caption and col, are left to the caller's ordinary rules even
            // inside a table.
            default: return false;
        }
        return true;
    }

    // Ends the SVG or MathML the current element lies in.
    void leave_foreign_content() {
        // Stops at the first HTML element, so with svg, foreignObject, div and svg open, only the
        // inner svg is closed.
        while (!empty() && top().foreign) {
            pop();
        }
    }

private:
    // How many looks at the formatting list make up one unit of work.
    static constexpr std::uint64_t kLookPerUnit = 64;

    struct Formatting {
        GumboTag tag;
        bool marker;
        // True while an element with this index is on the stack. It keeps reopen() from opening
        // the same entry twice.
        bool open;
        bool gone;  // ended by its own end tag
    };

    std::vector<Entry> entries_;
    std::vector<Formatting> formatting_;
    std::size_t reopenable_ = 0;  // neither open nor gone
    // Where reopen() begins its walk: lowered by pop(), set to the end of the list once everything
    // waiting has been reopened.
    std::size_t first_reopenable_ = 0;
    // For each tag the indices in entries_ of its open elements, outermost first, so the last one
    // is the nearest. push() and pop() alone change this and the two lists below.
    std::array<std::vector<std::size_t>, GUMBO_TAG_LAST + 1> positions_;
    std::vector<std::size_t> specials_;
    std::vector<std::size_t> boundaries_;
};

// Reads the markup the way the tokenizer does, as far as nesting goes.
class Scan {
public:
    // Keeps only a view, so the text must outlive the scan.
    explicit Scan(std::string_view html) : html_(html) {}

    MarkupLoad run() {
        // The limits are tested before each piece of markup, so hostile depth or width ends the
        // scan early. Figures past a limit are therefore what was reached by then, not totals for
        // the page.
        while (pos_ < html_.size() && !over_limit()) {
            const auto open = html_.find('<', pos_);
            // Text (other than blanks) reopens formatting elements as a start tag does.
            const auto text = html_.substr(pos_, open == std::string_view::npos ? html_.size() - pos_ : open - pos_);
            // Blanks between tags are left out, or the line break in </div> and a following <div>
            // would reopen formatting that the page never shows there.
            if (std::any_of(text.begin(), text.end(), [](char c) { return !is_blank(c); })) {
                reopen_formatting();
            }
            if (open == std::string_view::npos) {
                break;
            }
            pos_ = open + 1;
            if (pos_ >= html_.size()) {
                break;
            }
            const char c = html_[pos_];
            if (c == '!') {
                skip_declaration();
            } else if (c == '?') {
                skip_past('>');
            } else if (c == '/') {
                ++pos_;
                if (pos_ < html_.size() && is_letter(html_[pos_])) {
                    const auto name = read_name();
                    // An end tag can carry attributes as well. Reading them properly keeps a '>'
                    // inside quotes from ending the tag too soon; they count towards the widest
                    // tag.
                    skip_attributes();
                    const GumboTag closing = tag_of(name);
                    // Inside SVG or MathML a name such as "b" does not stand for an entry in the
                    // formatting list, so it is closed like any other element.
                    if (kFormatting[closing] && !elements_.in_foreign_content()) {
                        elements_.close_formatting(closing);
                    } else {
                        elements_.close(closing);
                    }
                } else {
                    skip_past('>');
                }
            } else if (is_letter(c)) {
                start_tag();
            }
        }
        return load_;
    }

private:
    // The comparisons are strict: a page exactly at a limit is still accepted.
    // refuse_costly_markup() must use the same ones, or a scan cut short could pass as a complete
    // one.
    [[nodiscard]] bool over_limit() const {
        return load_.deepest > kMaxNesting || load_.work > kMaxMarkupWork || load_.widest > kMaxAttributes;
    }

    void reopen_formatting() {
        // The depth is taken after reopening, since the reopened elements stay on the stack and
        // may themselves set the new maximum.
        load_.work += elements_.reopen();
        load_.deepest = std::max(load_.deepest, elements_.depth());
    }

    // The length is passed along because the name is a slice of the page and has no terminating
    // null.
    static GumboTag tag_of(std::string_view name) {
        return gumbo_tagn_enum(name.data(), static_cast<unsigned int>(name.size()));
    }

    std::string_view read_name() {
        const auto start = pos_;
        while (pos_ < html_.size() && !is_blank(html_[pos_]) && html_[pos_] != '/' && html_[pos_] != '>') {
            ++pos_;
        }
        return html_.substr(start, pos_ - start);
    }

    // Past the tag's closing '>'; true when it ended in "/>". Counts the
    // tag's attributes (a name begins after a blank, '/' or a value).
    bool skip_attributes() {
        // Set by '=' and kept across blanks, so that a = "x" is read as one attribute with a
        // quoted value.
        bool after_equals = false;
        bool in_name = false;
        std::size_t attributes = 0;
        char previous = '\0';
        while (pos_ < html_.size()) {
            const char c = html_[pos_];
            if (c == '>') {
                ++pos_;
                load_.widest = std::max(load_.widest, attributes);
                // The character just before '>' decides. After a quoted value it is the quote, so
                // <a b="x"> gives false and <a b="x"/> gives true.
                return previous == '/';
            }
            // A quote opens a value only after '='. The jump goes straight past the closing quote,
            // so in <a href="x>y" b> the inner '>' is passed over and the count is 2. A quote that
            // is never closed swallows the rest of the page.
            if (after_equals && (c == '"' || c == '\'')) {
                const auto end = html_.find(c, pos_ + 1);
                pos_ = end == std::string_view::npos ? html_.size() : end + 1;
                after_equals = false;
                in_name = false;
                previous = c;
                continue;
            }
            if (c == '=') {
                after_equals = true;
                in_name = false;
            } else if (is_blank(c) || c == '/') {
                in_name = false;
            } else if (!after_equals && !in_name) {
                in_name = true;
                // Counted at the first character of a name; the characters after it find in_name
                // set and add nothing.
                ++attributes;
            } else if (after_equals) {
                after_equals = false;  // an unquoted value, up to the next blank
                in_name = true;
            }
            previous = c;
            ++pos_;
        }
        // The page ended inside the tag. What was counted so far still enters the maximum.
        load_.widest = std::max(load_.widest, attributes);
        return false;
    }

    void skip_past(char c) {
        const auto end = html_.find(c, pos_);
        pos_ = end == std::string_view::npos ? html_.size() : end + 1;
    }

    // A comment ends at "-->" or "--!>", and right away as "<!-->" or "<!--->".
    void skip_declaration() {
        // The two short forms are tested first, since a search for "-->" from the body on would
        // miss them and run on to some later comment's end.
        if (html_.substr(pos_, 3) == "!--") {
            const auto body = pos_ + 3;
            if (html_.substr(body, 1) == ">") {
                pos_ = body + 1;
                return;
            }
            if (html_.substr(body, 2) == "->") {
                pos_ = body + 2;
                return;
            }
            const auto plain = html_.find("-->", body);
            const auto bang = html_.find("--!>", body);
            // The earlier of the two endings wins; they are 4 and 3 characters long. With neither
            // present the comment takes up the rest of the page.
            if (bang != std::string_view::npos && (plain == std::string_view::npos || bang < plain)) {
                pos_ = bang + 4;
            } else {
                pos_ = plain == std::string_view::npos ? html_.size() : plain + 3;
            }
        } else {
            skip_past('>');
        }
    }

    // Past the end tag that closes a raw-text element named `name`.
    void skip_raw_text(std::string_view name) {
        for (;;) {
            const auto open = html_.find("</", pos_);
            if (open == std::string_view::npos) {
                pos_ = html_.size();
                return;
            }
            pos_ = open + 2;
            const auto after = pos_ + name.size();
            // The name must be followed by a blank, '/', '>' or the end of the page: </scripts>
            // does not end a script. The length test comes first, so that reading the character
            // after the name stays inside the text.
            if (after <= html_.size() && same_name(html_.substr(pos_, name.size()), name) &&
                (after == html_.size() || is_blank(html_[after]) || html_[after] == '/' || html_[after] == '>')) {
                pos_ = after;
                skip_attributes();
                return;
            }
        }
    }

    // Handles one start tag in the order that decides its depth: settle whether it is foreign,
    // close what it ends, reopen formatting, count the work, then open it. Needs the position on
    // the first letter of the name.
    void start_tag() {
        const auto name = read_name();
        const GumboTag tag = tag_of(name);
        const bool self_closing = skip_attributes();

        bool foreign = false;
        // An HTML tag such as <div> inside <svg><g> closes both g and svg and is then treated as
        // ordinary HTML; any other tag stays foreign like its surroundings.
        if (elements_.in_foreign_content()) {
            if (kBreaksOut[tag]) {
                elements_.leave_foreign_content();
            } else {
                foreign = true;
            }
        }
        if (!foreign && (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH)) {
            foreign = true;
        }
        if (!foreign && !elements_.empty() && !elements_.open_table_part(tag)) {
            // Ruby annotations end one another only inside a <ruby>; elsewhere they nest.
            const bool ruby_part =
                tag == GUMBO_TAG_RB || tag == GUMBO_TAG_RT || tag == GUMBO_TAG_RP || tag == GUMBO_TAG_RTC;
            // Repeats because one closing may expose another: with ul, li and p open, a new <li>
            // ends the p and then the old li, and stops at the ul.
            while (!elements_.empty() && (!ruby_part || elements_.in_scope(GUMBO_TAG_RUBY)) &&
                   ends_current(tag, elements_.top().tag)) {
                elements_.pop();
            }
        }
        // Must follow the closings above, so that formatting is reopened where the new element
        // will stand. Depth can build up this way: repeating <p><b></p> reaches depth 2, then 3,
        // then 4, because each new <b> first reopens all those before it.
        if (!foreign && !kNoReopening[tag]) {
            reopen_formatting();
        }
        // Charged for void and self-closing tags too, at the depth the closings and reopenings
        // have left: 1 unit below depth 1024, 3 units at depth 2500.
        load_.work += 1 + elements_.depth() / kLevelsPerUnit;
        // "/>" closes an element only in SVG and MathML. In HTML it has no effect, so <div/> stays
        // open, while a <br> never joins the stack with or without the slash.
        if (foreign ? self_closing : kVoid[tag]) {
            return;
        }
        if (!foreign && tag == GUMBO_TAG_PLAINTEXT) {
            pos_ = html_.size();  // the rest is text
        }
        elements_.push_element(tag, foreign);
        load_.deepest = std::max(load_.deepest, elements_.depth());
        if (!foreign && kRawText[tag]) {
            skip_raw_text(name);
            // The raw text has been skipped without touching the stack, so the top is still this
            // element. It was pushed all the same so that its level counts towards the depth.
            elements_.pop();
        }
    }

    std::string_view html_;
    // The next character to read, shared by all the skipping methods. They only move it forward,
    // and to the end of the text when what they look for is missing.
    std::size_t pos_ = 0;
    OpenElements elements_;
    MarkupLoad load_;
};

}  // namespace

MarkupLoad measure_markup(std::string_view html) { return Scan(html).run(); }

// Returns a message for the user when a limit is passed, and none when the page may be read. With
// several limits passed, depth is reported before work and work before attributes.
std::optional<std::string> refuse_costly_markup(std::string_view html) {
    const MarkupLoad load = measure_markup(html);
    if (load.deepest > kMaxNesting) {
        // Names the limit rather than the measured depth, since the scan stops soon after passing
        // it and does not know how deep the page really goes.
        return "La página del release anida elementos a más de " + std::to_string(kMaxNesting) + " niveles; no se lee.";
    }
    if (load.work > kMaxMarkupWork) {
        return "La página del release tiene demasiadas etiquetas para leerla.";
    }
    if (load.widest > kMaxAttributes) {
        return "La página del release tiene una etiqueta con más de " + std::to_string(kMaxAttributes) +
               " atributos; no se lee.";
    }
    return std::nullopt;
}

}  // namespace gs::bandcamp
