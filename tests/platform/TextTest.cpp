/*
 * Checks host name lookup and text conversion. The resolver and the narrow code page are settings
 * that outlast a single call, so a test that changes one puts it back before it ends.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Resolve.h"

using namespace platform;

TEST(Resolve, DottedAddressSkipsTheResolver) {
  bool asked = false;
  SetResolver([&](const std::string&, std::string*) {
    asked = true;
    return false;
  });
  std::string dotted;
  EXPECT_TRUE(ResolveIPv4("127.0.0.1", &dotted));
  EXPECT_EQ(dotted, "127.0.0.1");
  EXPECT_FALSE(asked);
  // The lambda refers to the local flag and must not stay installed after the test returns.
  SetResolver(nullptr);
}

TEST(Resolve, ReplacedResolverAnswersNames) {
  SetResolver([](const std::string& host, std::string* dotted) {
    if (host != "camera.test") return false;
    *dotted = "127.0.0.1";
    return true;
  });
  std::string dotted;
  EXPECT_TRUE(ResolveIPv4("camera.test", &dotted));
  EXPECT_EQ(dotted, "127.0.0.1");
  EXPECT_FALSE(ResolveIPv4("nowhere.test", &dotted));
  EXPECT_FALSE(ResolveIPv4("", &dotted));
  SetResolver(nullptr);
}

TEST(Text, Utf8RoundTrip) {
  const std::string samples[] = {"admin", "K\xC3\xA4ytt\xC3\xA4j\xC3\xA4", "\xE4\xB8\xAD\xE6\x96\x87",
                                 "\xF0\x9F\x93\xB7 cam"};
  for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  // U+1F4F7 lies above U+FFFF and becomes the two units D83D DCF7.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\xB7").size(), 2u);  // surrogate pair
}

TEST(Text, MalformedUtf8BecomesReplacement) {
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  // The literal is split because b is a hex digit and would otherwise join the escape. Decoding
  // goes on right after the bad byte, so b survives.
  EXPECT_EQ(Utf8ToUtf16("\xFF" "b"), u"\uFFFD" "b");
}

TEST(Text, DoubleByteCodePage) {
  char16_t unit = 0;
  // GBK 0xD6D0 is U+4E2D.
  ASSERT_TRUE(DoubleByteToUtf16("GBK", 0xD6, 0xD0, &unit));
  EXPECT_EQ(unit, u'\u4E2D');
  EXPECT_FALSE(DoubleByteToUtf16("GBK", 0xFF, 0xFF, &unit));
  EXPECT_FALSE(DoubleByteToUtf16("NO-SUCH-CODEPAGE", 0xD6, 0xD0, &unit));
}

TEST(Text, NarrowCodePageDefaultsToUtf8) {
  EXPECT_TRUE(NarrowIsUtf8());
  SetNarrowCodePage("GBK");
  EXPECT_FALSE(NarrowIsUtf8());
  SetNarrowCodePage("");
  EXPECT_TRUE(NarrowIsUtf8());
}
