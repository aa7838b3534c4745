#include "platform/richtext.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace korvel::platform {
namespace {

enum class Action : std::uint8_t {
  kSkipGroup,    // an ignorable destination: nothing in its group shows
  kBreak,        // a line break
  kTab,
  kCell,         // a table cell ends
  kRow,          // a table row ends
  kChar,         // the code page byte `byte`
  kUnicode,      // \uN
  kUnicodeSkip,  // \ucN
  kBinary,       // \binN
};

struct Word {
  std::string_view name;
  Action action;
  char byte = 0;
};

// Sorted by name for the binary search in FindWord.
constexpr Word kWords[] = {
    {"bin", Action::kBinary},
    {"bullet", Action::kChar, '\x95'},
    {"cell", Action::kCell},
    {"colorschememapping", Action::kSkipGroup},
    {"colortbl", Action::kSkipGroup},
    {"datastore", Action::kSkipGroup},
    {"emdash", Action::kChar, '\x97'},
    {"emspace", Action::kChar, ' '},
    {"endash", Action::kChar, '\x96'},
    {"enspace", Action::kChar, ' '},
    {"filetbl", Action::kSkipGroup},
    {"fldinst", Action::kSkipGroup},
    {"fonttbl", Action::kSkipGroup},
    {"footer", Action::kSkipGroup},
    {"footerf", Action::kSkipGroup},
    {"footerl", Action::kSkipGroup},
    {"footerr", Action::kSkipGroup},
    {"generator", Action::kSkipGroup},
    {"header", Action::kSkipGroup},
    {"headerf", Action::kSkipGroup},
    {"headerl", Action::kSkipGroup},
    {"headerr", Action::kSkipGroup},
    {"info", Action::kSkipGroup},
    {"latentstyles", Action::kSkipGroup},
    {"ldblquote", Action::kChar, '\x93'},
    {"line", Action::kBreak},
    {"listoverridetable", Action::kSkipGroup},
    {"listtable", Action::kSkipGroup},
    {"lquote", Action::kChar, '\x91'},
    {"mmathPr", Action::kSkipGroup},
    {"nestcell", Action::kCell},
    {"nestrow", Action::kRow},
    {"nonshppict", Action::kSkipGroup},
    {"object", Action::kSkipGroup},
    {"page", Action::kBreak},
    {"par", Action::kBreak},
    {"pgdsctbl", Action::kSkipGroup},
    {"pict", Action::kSkipGroup},
    {"qmspace", Action::kChar, ' '},
    {"rdblquote", Action::kChar, '\x94'},
    {"revtbl", Action::kSkipGroup},
    {"row", Action::kRow},
    {"rquote", Action::kChar, '\x92'},
    {"rsidtbl", Action::kSkipGroup},
    {"sect", Action::kBreak},
    {"stylesheet", Action::kSkipGroup},
    {"tab", Action::kTab},
    {"themedata", Action::kSkipGroup},
    {"u", Action::kUnicode},
    {"uc", Action::kUnicodeSkip},
    {"xmlnstbl", Action::kSkipGroup},
};
static_assert(std::ranges::is_sorted(kWords, {}, &Word::name));

const Word* FindWord(std::string_view name) {
  auto it = std::ranges::lower_bound(kWords, name, {}, &Word::name);
  return it != std::end(kWords) && it->name == name ? it : nullptr;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The state that a group inherits from its parent and that its end undoes.
struct GroupState {
  bool skip = false;     // inside an ignorable destination
  int unicode_skip = 1;  // fallback characters after \uN
};

// One pass over the text with an explicit stack of groups, so that neither
// depth nor length can exhaust the call stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    out_.reserve(text.size());
    groups_.reserve(16);
  }

  std::string Run() {
    while (pos_ < text_.size()) {
      const std::size_t start = pos_;
      const char c = text_[pos_++];
      switch (c) {
        case '{':
          fallback_ = 0;
          if (groups_.size() >= kMaxRichTextDepth) {
            Fail(start, "groups nested deeper than " + std::to_string(kMaxRichTextDepth));
          }
          groups_.push_back(groups_.empty() ? GroupState{} : groups_.back());
          break;
        case '}':
          fallback_ = 0;
          groups_.pop_back();
          if (groups_.empty()) return Finish();
          break;
        case '\\':
          Control(start);
          break;
        case '\r':
        case '\n':
          break;
        default:
          if (!TakeFallback()) Emit(c);
          break;
      }
    }
    Fail(pos_, "the text ends inside a group");
  }

 private:
  [[noreturn]] static void Fail(std::size_t at, const std::string& reason) {
    throw ERichTextError("Invalid rich text at byte " + std::to_string(at) + ": " + reason);
  }

  // Skips one fallback character of the last \uN when any are due. A plain
  // character, a \'hh and a whole control word or symbol each count as one,
  // so an ANSI fallback written either way is dropped.
  bool TakeFallback() {
    if (fallback_ == 0) return false;
    --fallback_;
    return true;
  }

  // A backslash at `start` has just been read.
  void Control(std::size_t start) {
    if (pos_ == text_.size()) Fail(start, "the text ends inside a control word");
    const char c = text_[pos_];
    if (IsLetter(c)) {
      ControlWord(start);
    } else if (c == '\'') {
      if (text_.size() - pos_ < 3 || HexValue(text_[pos_ + 1]) < 0 ||
          HexValue(text_[pos_ + 2]) < 0) {
        Fail(start, "\\' without two hex digits");
      }
      const int byte = HexValue(text_[pos_ + 1]) * 16 + HexValue(text_[pos_ + 2]);
      pos_ += 3;
      if (!TakeFallback()) Emit(static_cast<char>(byte));
    } else {
      ++pos_;
      if (TakeFallback()) return;
      switch (c) {
        case '\\':
        case '{':
        case '}':
          Emit(c);
          break;
        case '~':
          Emit('\xA0');
          break;
        case '_':
          Emit('-');
          break;
        case '*':
          groups_.back().skip = true;
          break;
        case '\r':
        case '\n':
          Break();
          break;
        default:  // \- and the symbols that show nothing
          break;
      }
    }
  }

  // Reads letters, an optional signed number and the space that may end
  // them. Numbers saturate near a billion: no meaningful parameter is larger.
  void ControlWord(std::size_t start) {
    const std::size_t name_start = pos_;
    while (pos_ < text_.size() && IsLetter(text_[pos_])) ++pos_;
    const std::string_view name = text_.substr(name_start, pos_ - name_start);
    bool has_number = false;
    std::int64_t number = 0;
    bool negative = false;
    if (pos_ + 1 < text_.size() && text_[pos_] == '-' && IsDigit(text_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      has_number = true;
      if (number < 1'000'000'000) number = number * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (negative) number = -number;
    if (pos_ == text_.size()) Fail(start, "the text ends inside a control word");
    if (text_[pos_] == ' ') ++pos_;

    const Word* word = FindWord(name);
    if (word != nullptr && word->action == Action::kBinary) {
      // The data is skipped whatever state the reader is in; it may hold
      // braces and backslashes that mean nothing.
      const std::uint64_t size = number > 0 ? static_cast<std::uint64_t>(number) : 0;
      if (size > text_.size() - pos_) Fail(start, "\\bin data runs past the end of the text");
      pos_ += static_cast<std::size_t>(size);
      TakeFallback();
      return;
    }
    if (TakeFallback() || word == nullptr) return;
    GroupState& group = groups_.back();
    switch (word->action) {
      case Action::kSkipGroup:
        group.skip = true;
        break;
      case Action::kBreak:
        Break();
        break;
      case Action::kTab:
        Emit('\t');
        break;
      case Action::kCell:
        Cell();
        break;
      case Action::kRow:
        Row();
        break;
      case Action::kChar:
        Emit(word->byte);
        break;
      case Action::kUnicode:
        if (has_number) {
          Unicode(number);
          fallback_ = group.unicode_skip;
        }
        break;
      case Action::kUnicodeSkip:
        group.unicode_skip = has_number ? static_cast<int>(std::clamp<std::int64_t>(
                                              number, 0, 1'000'000'000))
                                        : 1;
        break;
      case Action::kBinary:
        break;
    }
  }

  bool Showing() const { return !groups_.back().skip; }

  void FlushCell() {
    if (cell_pending_) out_ += '\t';
    cell_pending_ = false;
  }

  void Emit(char c) {
    if (!Showing()) return;
    FlushCell();
    out_ += c;
  }

  void Break() {
    if (!Showing()) return;
    FlushCell();
    out_ += "\r\n";
    break_end_ = out_.size();
  }

  // The tab between two cells is written when the next cell shows something,
  // so that a row does not end with one.
  void Cell() {
    if (!Showing()) return;
    FlushCell();
    cell_pending_ = true;
  }

  void Row() {
    if (!Showing()) return;
    cell_pending_ = false;
    out_ += "\r\n";
    break_end_ = out_.size();
  }

  void Unicode(std::int64_t number) {
    if (!Showing()) return;
    if (number < 0) number += 65536;
    if (number < 0 || number > 0xFFFF) {
      Emit('?');
      return;
    }
    const auto unit = static_cast<char16_t>(number);
    if (unit >= 0xDC00 && unit <= 0xDFFF && out_.size() == high_surrogate_end_) {
      return;  // the second half of a pair whose first half gave the '?'
    }
    Emit(WideCharToAnsi(unit));
    if (unit >= 0xD800 && unit <= 0xDBFF) high_surrogate_end_ = out_.size();
  }

  std::string Finish() {
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '}') Fail(i, "'}' without an open group");
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') {
        Fail(i, "text after the end of the document");
      }
    }
    if (out_.size() == break_end_) out_.resize(out_.size() - 2);
    return std::move(out_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<GroupState> groups_;
  std::string out_;
  int fallback_ = 0;          // fallback characters still to skip
  bool cell_pending_ = false;  // a cell has ended; a tab goes before the next
  std::size_t break_end_ = std::string::npos;           // out_ size after the last break
  std::size_t high_surrogate_end_ = std::string::npos;  // out_ size after a high surrogate
};

}  // namespace

std::string RichTextToPlain(std::string_view text) {
  if (!text.starts_with("{\\rtf")) return std::string(text);
  return Reader(text).Run();
}

}  // namespace korvel::platform
