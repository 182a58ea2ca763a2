#include "support/text.h"

#include <gtest/gtest.h>

using namespace tolvaskern;

TEST(Text, LossyDecodingReplacesEachIllFormedSubpart)
{
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "café"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: each byte on its own
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xE6\x97", "\uFFFD"},                  // truncated sequence: one replacement
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(text::lossy_utf8(c.bytes), c.text);
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.bytes == c.text);
    }
}

TEST(Text, ConvertsBetweenUtf8AndUtf16)
{
    std::string text = "C:\\用户\\\U0001F600.txt";
    auto wide = text::utf8_to_utf16(text);
    EXPECT_EQ(wide, u"C:\\用户\\\U0001F600.txt");
    EXPECT_EQ(text::utf16_to_utf8(wide), text);
    // An unpaired surrogate cannot be UTF-8: it becomes U+FFFD.
    EXPECT_EQ(text::utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\uFFFD" "b");
    EXPECT_EQ(text::utf16_to_utf8(std::u16string{char16_t(0xDC00)}), "\uFFFD");
    EXPECT_EQ(text::utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

TEST(Text, LowerCasesTheWholeOfUnicode)
{
    EXPECT_EQ(text::to_lower("ÄÖÜ ΣΑΣ ДОКУМЕНТЫ Program Files"), "äöü σας документы program files");
    EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to two code points
    EXPECT_EQ(text::to_lower_ascii("ÄBC"), "Äbc");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string_view text, trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xC2\x85\xC2\xA0 key \xE3\x80\x80\xE2\x80\xA8", "key"},  // U+0085 U+00A0 ... U+3000 U+2028
        {"\xE2\x80\x8B" "key", "\xE2\x80\x8B" "key"},  // U+200B is not White_Space
        {"\xEF\xBB\xBF key", "\xEF\xBB\xBF key"},      // nor is U+FEFF
        {" a b ", "a b"},
        {"\xFF ", "\xFF"},   // ill-formed bytes stay
        {" \xA0", "\xA0"},  // a lone continuation byte is not U+00A0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::trim_unicode_white_space(c.text), c.trimmed);
    }
}
