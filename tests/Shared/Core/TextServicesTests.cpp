// Unicode text services: canonical equivalence, characters, letters, case, numeric order, paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Core/TextServices.hpp"
#include "TestSupport.hpp"

namespace quorrin {
namespace {

namespace T = TextServices;

using test::eComposed;
using test::eDecomposed;

// Text is compared by whole characters, so both spellings of é match each other while a bare "e"
// matches neither. Each check mixes the two spellings or cuts through a character, which a plain
// byte comparison would get wrong.
TEST(TextServices, CanonicalEquivalence) {
    EXPECT_TRUE(T::canonicallyEqual("Caf" + eComposed, "Caf" + eDecomposed));
    EXPECT_FALSE(T::canonicallyEqual("Cafe", "Caf" + eComposed));
    EXPECT_EQ(T::composed("Caf" + eDecomposed), "Caf" + eComposed);
    // Invalid bytes are not all "the same" replacement character.
    EXPECT_FALSE(T::canonicallyEqual("\xff", "\xfe"));
    // An invalid byte still equals itself, so a name that is not valid UTF-8 can be matched
    // against its own copy.
    EXPECT_TRUE(T::canonicallyEqual("\xff", "\xff"));

    EXPECT_TRUE(T::hasPrefix("/x/Caf" + eDecomposed + "/y", "/x/Caf" + eComposed + "/"));
    // The length is counted in bytes of the first argument, not of the prefix. "/x/Caf" is 6
    // bytes, the decomposed é is 3 and the slash 1, giving 10, while the composed prefix itself
    // has 9.
    EXPECT_EQ(T::prefixLength("/x/Caf" + eDecomposed + "/y", "/x/Caf" + eComposed + "/"), 10u);
    EXPECT_FALSE(T::hasPrefix("/x/Cafe" + std::string("\xCC\x81"), "/x/Cafe"));  // stops inside a character
    EXPECT_TRUE(T::hasSuffix("Caf" + eDecomposed, eComposed));
    EXPECT_FALSE(T::hasSuffix("Caf" + eDecomposed, "\xCC\x81"));
    EXPECT_TRUE(T::contains("a" + eDecomposed + ".sb-1", eComposed + ".sb-"));
    // The "e" here is just the base of a decomposed é, so it is not a character of its own and
    // must not be found.
    EXPECT_FALSE(T::contains("a" + eDecomposed, "e"));
    EXPECT_TRUE(T::contains("abc", ""));
    EXPECT_FALSE(T::hasPrefix("a\r\nb", "a\r"));  // CR LF is one character
}

// Substring search on texts that are not plain ASCII: whole characters only, canonical
// equivalents match, and the match may sit anywhere in a long text.
TEST(TextServices, ContainsWholeCharactersAnywhere) {
    // Each repeat adds 11 bytes, so the loop stops after 5958 repeats at 65538 bytes. A needle
    // appended after that is found only if the search covers the whole text.
    std::string longText;
    while (longText.size() < 64 * 1024) longText += "/R" + eComposed + "sum" + eDecomposed + "s";
    const struct {
        std::string text, needle;
        bool expected;
    } cases[] = {
        {"x" + eDecomposed + "y", eComposed, true},
        {"x" + eComposed + "y", eDecomposed, true},
        {"x" + eDecomposed + "y", "x", true},
        {"x" + eDecomposed + "y", "xe", false},                // ends inside a character
        {"x" + eDecomposed + "y", "\xCC\x81y", false},         // starts inside a character
        {eComposed + eComposed, eComposed + eComposed, true},
        {eComposed + "a" + eComposed, "a" + eComposed, true},  // the second of two occurrences
        {"ab" + eComposed, "b" + eComposed + "c", false},      // runs past the end
        {longText + "/fin" + eComposed, "/fin" + eDecomposed, true},
        {longText, "/fin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::contains(c.text, c.needle), c.expected) << c.needle;
    }
}

TEST(TextServices, CharactersAndLetters) {
    EXPECT_EQ(T::characterCount("abc"), 3u);
    // Five bytes and three scalars make two characters, because the combining accent joins the "e"
    // before it.
    EXPECT_EQ(T::characterCount(eDecomposed + eComposed), 2u);
    EXPECT_EQ(T::characterCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u);  // ZWJ sequence
    EXPECT_EQ(T::characterCount("a\r\n"), 2u);
    EXPECT_EQ(T::characterCount(""), 0u);

    EXPECT_TRUE(T::isLetter(U'a'));
    EXPECT_TRUE(T::isLetter(U'\u00E9'));
    EXPECT_TRUE(T::isLetter(U'\u0301'));  // marks count as letters
    EXPECT_TRUE(T::isLetter(U'\u65E5'));
    EXPECT_FALSE(T::isLetter(U'4'));
    EXPECT_FALSE(T::isLetter(U'-'));

    // Decoding to scalars turns an invalid byte into U+FFFD, which loses the byte. That is why
    // equality cannot be decided on the scalars alone: "\xff" and "\xfe" would become the same.
    EXPECT_EQ(T::scalars("a\xffz"), U"a\uFFFDz");
    EXPECT_EQ(T::utf8(U"Caf\u00E9"), "Caf" + eComposed);
}

TEST(TextServices, TrimmingAndCase) {
    EXPECT_EQ(T::trimmingWhitespace(" \t\xE2\x80\x83x y\xC2\xA0 "), "x y");
    // Newlines stay with this function; the variant on the next line removes them as well,
    // including the Unicode line separator.
    EXPECT_EQ(T::trimmingWhitespace("\nx\n"), "\nx\n");
    EXPECT_EQ(T::trimmingWhitespaceAndNewlines("\r\n x \xE2\x80\xA8"), "x");
    // An invalid byte is not whitespace, so it survives and also stops the trimming.
    EXPECT_EQ(T::trimmingWhitespace(" \xff "), "\xff");

    EXPECT_EQ(T::lowercased("RUN.SH"), "run.sh");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "C" of "CRITURE" would be read as part of \x89.
    EXPECT_EQ(T::lowercased("\xC3\x89" "CRITURE"), eComposed + "criture");
    EXPECT_EQ(T::lowercased("I"), "i");  // no Turkish dotless i: locale-independent
    // Upper-casing can change the number of characters: one ß becomes "SS", so six characters
    // become seven.
    EXPECT_EQ(T::uppercased("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(T::lowercased("A\xffZ"), "a\xffz");
}

// Runs of digits compare by value and the rest by scalar. The checks use the sign of the result,
// not a particular magnitude.
TEST(TextServices, NumericOrder) {
    EXPECT_GT(T::numericCompare("1.10.0_0", "1.9.2_0"), 0);
    EXPECT_LT(T::numericCompare("9", "10"), 0);
    // Leading zeros do not count, so a result of 0 does not mean that the two strings are
    // identical.
    EXPECT_EQ(T::numericCompare("007", "7"), 0);
    EXPECT_LT(T::numericCompare("a2", "a10"), 0);
    EXPECT_LT(T::numericCompare("Z", "a"), 0);  // by scalar, not by locale
    EXPECT_LT(T::numericCompare("1.2", "1.2.1"), 0);
    EXPECT_EQ(T::numericCompare("v" + eComposed, "v" + eDecomposed), 0);
    // Both numbers exceed 64 bits and differ in the last digit, so converting them to a machine
    // integer or a double would overflow or lose the difference.
    EXPECT_GT(T::numericCompare("99999999999999999999999", "99999999999999999999998"), 0);
}

TEST(TextServices, PathComponents) {
    struct Case {
        std::string path, last, parent, extension;
    };
    // The root is its own parent, and a bare name has an empty one. A leading dot does not start
    // an extension, so ".bashrc" has none while ".env.local" has "local". The case of an extension
    // is kept.
    const std::vector<Case> cases = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "tiff"},
        {"/tmp/lock/", "lock", "/tmp", ""},
        {"/tmp", "tmp", "/", ""},
        {"/", "/", "/", ""},
        {"scratch", "scratch", "", ""},
        {"", "", "", ""},
        {"/a//b", "b", "/a", ""},
        {"/x/.bashrc", ".bashrc", "/x", ""},
        {"/x/.env.local", ".env.local", "/x", "local"},
        {"/x/a.tar.GZ", "a.tar.GZ", "/x", "GZ"},
        {"/x/file.", "file.", "/x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(T::deletingLastPathComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(T::pathExtension(c.path), c.extension) << c.path;
    }
}

}  // namespace
}  // namespace quorrin
