/*
 * Compares, searches, trims, case-maps and orders UTF-8 text, and splits paths. The equality,
 * prefix, suffix and substring tests use simpleBytes to choose between plain byte work and a
 * slower route, in which text is normalised by composed and, except for equality, cut up by
 * clusterBoundaries. Trimming and numeric ordering work on the output of scalars instead. The ICU
 * normaliser is shared by the whole process and the break iterator is kept per thread, both made
 * on first use; without them text counts as already composed and each scalar as its own cluster.
 */
#include "Shared/Core/TextServices.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace quorrin::TextServices {

namespace {

const icu::Normalizer2* nfc() {
    // Initialised once even when threads race here. A failed lookup is remembered as null too, and
    // composed then returns its input unchanged.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// Byte offsets of the grapheme cluster boundaries of valid UTF-8, 0 and size included.
std::vector<std::size_t> clusterBoundaries(std::string_view text) {
    std::vector<std::size_t> out{0};
    if (text.empty()) return out;
    // A break iterator carries its text and position, so threads cannot share one; keeping one per
    // thread avoids creating it on each call.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's bytes in place and makes the iterator report byte offsets
    // rather than UTF-16 indices.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        utext_close(ut);
        // Without ICU data every scalar stands alone.
        for (std::size_t i = 0; i < text.size();) {
            int32_t j = static_cast<int32_t>(i);
            UChar32 c;
            U8_NEXT(text.data(), j, static_cast<int32_t>(text.size()), c);
            (void)c;
            i = static_cast<std::size_t>(j);
            out.push_back(i);
        }
        return out;
    }
    iterator->setText(ut, status);
    // The first call to next moves past offset 0, which the list already holds. For "e", U+0301,
    // "a" (1, 2 and 1 bytes) the result is 0, 3, 4.
    for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
        out.push_back(static_cast<std::size_t>(b));
    }
    // The iterator keeps its own shallow copy of `ut`; it is not read again before the next
    // setText, so the text may go away.
    utext_close(ut);
    // Callers take the last entry as the end of the text, so it must be there even if iteration
    // stops early.
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

// True when bytes can be compared directly: both texts are ASCII, or one is invalid and so has no
// equivalents. One ASCII text is not enough, since U+212A is canonically equal to the ASCII letter
// K.
bool simpleBytes(std::string_view a, std::string_view b) {
    return (isASCII(a) && isASCII(b)) || !isValidUTF8(a) || !isValidUTF8(b);
}

// In ASCII a CR followed by LF is one character.
bool asciiBoundaryAt(std::string_view text, std::size_t i) {
    return i == 0 || i >= text.size() || !(text[i - 1] == '\r' && text[i] == '\n');
}

std::string trimmed(std::string_view text, bool (*drop)(char32_t)) {
    // The drop test runs on scalars; b and e then bound the part to keep, counted in scalars
    // rather than bytes.
    std::u32string s = scalars(text);
    std::size_t b = 0, e = s.size();
    while (b < e && drop(s[b])) ++b;
    while (e > b && drop(s[e - 1])) --e;
    if (b == 0 && e == s.size() && isValidUTF8(text)) return std::string(text);
    // Trim on the original bytes so invalid sequences inside survive untouched.
    std::size_t start = 0, end = text.size();
    // Replays one decoding step for each dropped scalar to turn the count into a byte offset. A
    // leading U+00A0 gives b = 1 and moves start to 2, as it takes two bytes.
    for (std::size_t k = 0; k < b; ++k) {
        int32_t j = static_cast<int32_t>(start);
        UChar32 c;
        U8_NEXT(text.data(), j, static_cast<int32_t>(text.size()), c);
        (void)c;
        start = static_cast<std::size_t>(j);
    }
    for (std::size_t k = s.size(); k > e; --k) {
        int32_t j = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(text.data(), 0, j, c);
        (void)c;
        end = static_cast<std::size_t>(j);
    }
    // For all-blank text b stops at s.size(), so start reaches the end and the result is empty.
    return std::string(text.substr(start, end > start ? end - start : 0));
}

std::string asciiMapped(std::string_view text, bool lower) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte sequences lie outside both letter ranges and pass through unchanged.
        if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string caseMapped(std::string_view text, bool lower) {
    if (isASCII(text) || !isValidUTF8(text)) return asciiMapped(text, lower);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps language-specific rules out, such as the Turkish dotless i. The result
    // can differ in length: uppercasing "ß" gives "SS".
    if (lower) u.toLower(icu::Locale::getRoot());
    else u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

bool isASCII(std::string_view text) {
    // Eight bytes at a time: any high bit is a byte outside ASCII.
    std::size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    // The mask tests the top bit of all eight byte positions at once. The tail bytes were merged
    // into the lowest position, so the same test covers them.
    return (high & 0x8080808080808080ULL) == 0;
}

bool isValidUTF8(std::string_view text) {
    const auto n = static_cast<int32_t>(text.size());
    // ICU lengths are 32-bit here. Reporting a larger text as invalid sends callers that check
    // validity down their byte-wise branch.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string composed(std::string_view text) {
    if (isASCII(text) || !isValidUTF8(text)) return std::string(text);
    const icu::Normalizer2* n = nfc();
    if (!n) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (n->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
    // ICU functions do nothing when handed a failed status, so an error from the check above must
    // be cleared first.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    n->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (simpleBytes(a, b)) return false;
    return composed(a) == composed(b);
}

std::optional<std::size_t> prefixLength(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return 0;
    if (simpleBytes(text, prefix)) {
        if (!text.starts_with(prefix)) return std::nullopt;
        // Keeps a CR LF pair whole: "\r\nx" does not start with "\r". Invalid text gets no such
        // boundary check.
        if (isASCII(text) && !asciiBoundaryAt(text, prefix.size())) return std::nullopt;
        return prefix.size();
    }
    // Normalisation never reaches across a character boundary, so the composed text is
    // the composed characters laid end to end.
    const std::string wanted = composed(prefix);
    const auto bounds = clusterBoundaries(text);
    std::string gathered;
    // Adds one composed cluster at a time until the wanted length is reached. With text "e",
    // U+0301, "a" and a precomposed "é" as prefix, the first cluster already equals it, and the
    // result is 3, the bytes used in the text, not the prefix's 2.
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        gathered += composed(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
        if (gathered.size() >= wanted.size()) {
            // Being longer than wanted means the prefix ends inside a cluster: "é" does not start
            // with "e".
            return gathered == wanted ? std::optional<std::size_t>(bounds[i]) : std::nullopt;
        }
        if (!std::string_view(wanted).starts_with(gathered)) return std::nullopt;
    }
    return std::nullopt;
}

bool hasPrefix(std::string_view text, std::string_view prefix) { return prefixLength(text, prefix).has_value(); }

bool hasSuffix(std::string_view text, std::string_view suffix) {
    if (suffix.empty()) return true;
    if (simpleBytes(text, suffix)) {
        if (!text.ends_with(suffix)) return false;
        return !isASCII(text) || asciiBoundaryAt(text, text.size() - suffix.size());
    }
    const std::string wanted = composed(suffix);
    const auto bounds = clusterBoundaries(text);
    std::string gathered;
    // Walks the clusters from the end and puts each in front. The boundary list has at least one
    // entry, so the subtraction cannot wrap, and empty text skips the loop.
    for (std::size_t i = bounds.size() - 1; i > 0; --i) {
        gathered.insert(0, composed(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1])));
        if (gathered.size() >= wanted.size()) return gathered == wanted;
        if (!std::string_view(wanted).ends_with(gathered)) return false;
    }
    return false;
}

bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (simpleBytes(text, needle)) {
        if (!isASCII(text)) return text.find(needle) != std::string_view::npos;
        // Searching again from at + 1 gives later matches a chance. For "\n" in "\r\n\n", the hit
        // at 1 splits the CR LF pair and is refused, while the one at 2 is accepted.
        for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
            if (asciiBoundaryAt(text, at) && asciiBoundaryAt(text, at + needle.size())) return true;
        }
        return false;
    }
    // Compose the text once, cluster by cluster, remembering where each cluster starts in the
    // composed text; a match is the composed needle found there starting and ending on such a
    // boundary. One pass over the text, then a plain substring search.
    const std::string wanted = composed(needle);
    const auto bounds = clusterBoundaries(text);
    std::string whole;
    whole.reserve(text.size());
    std::vector<bool> boundary;
    boundary.reserve(text.size() + 1);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view cluster = text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]);
        // Entries are indexed by byte offset in the composed text. Growing with false marks the
        // bytes inside the previous cluster as no boundary; "éa" ends up with true at 0, 2 and 3
        // only.
        boundary.resize(whole.size() + 1, false);
        boundary[whole.size()] = true;
        if (isASCII(cluster)) whole.append(cluster);
        else whole += composed(cluster);
    }
    // The extra entry for the end is needed because a match may finish there, making at +
    // wanted.size() equal to whole.size().
    boundary.resize(whole.size() + 1, false);
    boundary[whole.size()] = true;
    for (auto at = whole.find(wanted); at != std::string::npos; at = whole.find(wanted, at + 1)) {
        if (boundary[at] && boundary[at + wanted.size()]) return true;
    }
    return false;
}

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t n = text.size();
        // Each CR LF pair counts once, so the four bytes of "a\r\nb" give 3.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') --n;
        }
        return n;
    }
    // The list holds one more boundary than there are clusters, and just 0 for empty text.
    return clusterBoundaries(text).size() - 1;
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        // Surrogates and values above U+10FFFF have no UTF-8 form. Replacing them first means
        // U8_APPEND cannot fail and four bytes are enough.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        char buf[4];
        int32_t len = 0;
        UBool error = false;
        U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
        (void)error;
        out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

// The tab needs its own test because its general category is control, not space separator.
bool isWhitespace(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmingWhitespace(std::string_view text) { return trimmed(text, &isWhitespace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimmed(text, &isWhitespaceOrNewline); }

std::string lowercased(std::string_view text) { return caseMapped(text, true); }

std::string uppercased(std::string_view text) { return caseMapped(text, false); }

// Walks both texts together, taking a digit run on both sides as one number. Zero does not mean
// identical text: "a01" and "a1" compare equal.
int numericCompare(std::string_view a, std::string_view b) {
    const std::u32string x = scalars(composed(a));
    const std::u32string y = scalars(composed(b));
    auto digit = [](char32_t c) {
        const auto u = static_cast<UChar32>(c);
        // Accepts decimal digits of any script, so equal values match across scripts.
        return u_isdigit(u) ? u_charDigitValue(u) : -1;
    };
    std::size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (digit(x[i]) >= 0 && digit(y[j]) >= 0) {
            std::size_t ie = i, je = j;
            while (ie < x.size() && digit(x[ie]) >= 0) ++ie;
            while (je < y.size() && digit(y[je]) >= 0) ++je;
            // Stops before the last digit, so a run such as "000" still keeps one zero to compare.
            std::size_t is = i, js = j;
            while (is + 1 < ie && digit(x[is]) == 0) ++is;  // leading zeros carry no value
            while (js + 1 < je && digit(y[js]) == 0) ++js;
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // to an integer and long runs cannot overflow. For "file007" and "file10" the lengths
            // are 1 and 2, giving -1.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js) {
                if (digit(x[is]) != digit(y[js])) return digit(x[is]) < digit(y[js]) ? -1 : 1;
            }
            i = ie;
            j = je;
            continue;
        }
        if (x[i] != y[j]) return x[i] < y[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // All compared parts were equal, so the text with something left over sorts last.
    if (i < x.size()) return 1;
    if (j < y.size()) return -1;
    return 0;
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    // Starting at the last byte of the name skips the trailing slashes already passed over.
    const auto slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(start, end - start));
}

std::string deletingLastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    const auto slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return {};
    // Drops repeated separators too: for "/a//b" the slash found is at 3, keep falls to 2 and the
    // result is "/a".
    std::size_t keep = slash;
    while (keep > 0 && path[keep - 1] == '/') --keep;
    if (keep == 0) return "/";
    return std::string(path.substr(0, keep));
}

std::string pathExtension(std::string_view path) {
    // Looking only at the last component keeps a dot in a folder name out: "a.b/c" has no
    // extension.
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "/") return {};
    return name.substr(dot + 1);
}

}  // namespace quorrin::TextServices
