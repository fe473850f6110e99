/*
 * Converts text between UTF-8 and UTF-16 by hand, and single double-byte characters through iconv.
 * The name of the narrow code page is process-wide state behind one mutex, read and replaced as a
 * whole string. The converters do not consult it: DoubleByteToUtf16 is given its code page by the
 * caller.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <mutex>

namespace platform {
namespace {

// A local static is built on first use, so static initialisers in other files can call this too.
std::mutex& CodePageMutex() {
  static std::mutex m;
  return m;
}

std::string& CodePageName() {
  static std::string name = "UTF-8";
  return name;
}

}  // namespace

std::string NarrowCodePage() {
  std::lock_guard<std::mutex> lock(CodePageMutex());
  return CodePageName();
}

void SetNarrowCodePage(const std::string& iconv_name) {
  std::lock_guard<std::mutex> lock(CodePageMutex());
  CodePageName() = iconv_name.empty() ? "UTF-8" : iconv_name;
}

// Compares exactly these four spellings; any other, such as "Utf-8", counts as not UTF-8.
bool NarrowIsUtf8() {
  std::string name = NarrowCodePage();
  return name == "UTF-8" || name == "utf-8" || name == "UTF8" || name == "utf8";
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // E4 BD at the end of the text needs two more bytes after E4 but has one, so both together
    // become a single U+FFFD.
    if (i + extra >= text.size()) {  // sequence cut short at the end
      out.push_back(u'\uFFFD');
      break;
    }
    bool bad = false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      // Each continuation byte adds six bits: E4 BD A0 goes 0x4, 0x13D, 0x4F60.
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (bad) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is skipped, so the bytes after it are decoded again on their own.
      ++i;
      continue;
    }
    i += extra + 1;
    // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // The reverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i passes over the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool DoubleByteToUtf16(const std::string& code_page, unsigned char lead, unsigned char trail,
                       char16_t* out) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would count as a unit
  // of its own, and fixes how buf is put together below.
  iconv_t cd = iconv_open("UTF-16LE", code_page.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char buf[8] = {};
  char* inp = in;
  char* outp = buf;
  size_t inleft = 2, outleft = sizeof buf;
  size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  // Closed before the result is checked, so the failing return does not leak the descriptor.
  iconv_close(cd);
  // Exactly one UTF-16 unit from both bytes.
  if (r == static_cast<size_t>(-1) || inleft != 0 || sizeof buf - outleft != 2) return false;
  *out = static_cast<char16_t>(static_cast<unsigned char>(buf[0]) |
                               (static_cast<unsigned char>(buf[1]) << 8));
  return true;
}

}  // namespace platform
