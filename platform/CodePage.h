// Text conversion between the narrow code page, UTF-8 and UTF-16.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The narrow code page is UTF-8 unless a double-byte code page (an iconv name such as
// "GBK" or "CP936") is named explicitly.
std::string NarrowCodePage();
void SetNarrowCodePage(const std::string& iconv_name);
bool NarrowIsUtf8();

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// Converts one character of a double-byte code page (lead and trail byte) to one
// UTF-16 code unit; false when the code page cannot convert it.
bool DoubleByteToUtf16(const std::string& code_page, unsigned char lead, unsigned char trail,
                       char16_t* out);

}  // namespace platform
