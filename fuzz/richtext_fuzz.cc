// Feeds arbitrary bytes to the rich text converter. The only outcomes allowed
// are a plain text or ERichTextError; anything else (another exception, a
// crash, a sanitizer report) is a finding. Two properties are checked on the
// way: a text that is not rich text comes back unchanged, and a plain text is
// never longer than its rich text (every byte out stands for at least one in).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/richtext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string plain = korvel::platform::RichTextToPlain(text);
    if (!text.starts_with("{\\rtf") && plain != text) __builtin_trap();
    if (plain.size() > text.size()) __builtin_trap();
  } catch (const korvel::platform::ERichTextError&) {
  }
  return 0;
}
