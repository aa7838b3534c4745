#include "sync/import_document.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "json/events.h"
#include "json/parser.h"
#include "platform/error.h"
#include "sync/device_document.h"

namespace korvel::sync {

// The event handler: follows the document's structure and hands the value of
// the first "DBINFO" to a tree builder of its own, and each entry of the
// first "SLIPS" list to an entry reader; every other value is passed over.
class ImportDocument::Reader {
 public:
  Reader(ImportDocument& doc, char decimal_separator, std::string_view text,
         platform::ReleasableText* releasable, const EntryObserver* observe)
      : doc_(doc),
        entry_(decimal_separator),
        text_(text),
        releasable_(releasable),
        observe_(observe) {}

  bool BeginObject() {
    return Value(/*opens=*/true, /*object=*/true, [](auto& to) { return to.BeginObject(); });
  }
  bool BeginList() {
    return Value(true, false, [](auto& to) { return to.BeginList(); });
  }
  bool String(const json::JsonStringToken& t) {
    return Value(false, false, [&t](auto& to) { return to.String(t); });
  }
  bool Number(double v) {
    return Value(false, false, [v](auto& to) { return to.Number(v); });
  }
  bool Boolean(bool v) {
    return Value(false, false, [v](auto& to) { return to.Boolean(v); });
  }
  bool Null() {
    return Value(false, false, [](auto& to) { return to.Null(); });
  }

  bool Key(const json::JsonStringToken& name) {
    // Where the parse has come to in the text (a plain name lies in it).
    const char* at = name.bytes().data();
    if (at >= text_.data() && at < text_.data() + text_.size()) read_up_to_ = at;
    if (in_entry_) return entry_.Key(name);
    if (sink_ != nullptr) return sink_->Key(name);
    if (depth_ == 1 && doc_.top_is_object_) {
      // The first member of each name is the one the tree would find.
      next_ = Role::kSkip;
      if (name.bytes() == "DBINFO" && !seen_dbinfo_) {
        seen_dbinfo_ = true;
        next_ = Role::kDbInfo;
      } else if (name.bytes() == "SLIPS" && !seen_slips_) {
        seen_slips_ = true;
        next_ = Role::kSlips;
      }
    }
    return true;
  }

  bool EndObject() { return End([](auto& to) { return to.EndObject(); }); }
  bool EndList() { return End([](auto& to) { return to.EndList(); }); }

 private:
  enum class Role { kSkip, kDbInfo, kSlips };

  // A value begins (a scalar, or a '{' or '[').
  template <typename Forward>
  bool Value(bool opens, bool object, Forward forward) {
    if (opens) ++depth_;
    if (in_entry_) return forward(entry_) && EntryDelivered();
    if (sink_ != nullptr) return forward(*sink_) && Delivered();
    const int level = opens ? depth_ - 1 : depth_;  // where the value stands
    if (level == 0) {
      doc_.top_is_object_ = object;
      return true;
    }
    if (level == 1 && doc_.top_is_object_) {
      const Role role = next_;
      next_ = Role::kSkip;
      if (role == Role::kDbInfo) {
        doc_.dbinfo_doc_.emplace();
        dbinfo_builder_.emplace(*doc_.dbinfo_doc_);
        sink_ = &*dbinfo_builder_;
        return forward(*sink_) && Delivered();
      }
      if (role == Role::kSlips && opens && !object) {
        doc_.slips_is_list_ = true;
        in_slips_ = true;
      }
      return true;
    }
    if (level == 2 && in_slips_) {
      ReleaseReadText();
      ++doc_.slip_count_;
      // Only the first bad entry counts, but to an observer every entry does.
      if (doc_.entry_error_ && observe_ == nullptr) return true;
      entry_.Start(doc_.slip_count_);
      in_entry_ = true;
      return forward(entry_) && EntryDelivered();
    }
    return true;
  }

  template <typename Forward>
  bool End(Forward forward) {
    --depth_;
    if (in_entry_) return forward(entry_) && EntryDelivered();
    if (sink_ != nullptr) return forward(*sink_) && Delivered();
    if (depth_ == 1) in_slips_ = false;
    return true;
  }

  // After an event went to the builder of "DBINFO": when its value is
  // whole, takes it.
  bool Delivered() {
    if (!sink_->complete()) return true;
    doc_.dbinfo_doc_->set_root(sink_->value());
    sink_ = nullptr;
    return true;
  }

  // After an event went to the entry reader: when the entry is whole,
  // converts it.
  bool EntryDelivered() {
    if (!entry_.complete()) return true;
    in_entry_ = false;
    if (observe_ != nullptr) return ObserveEntry();
    try {
      doc_.entries_.push_back(entry_.Finish());
    } catch (const Error&) {
      doc_.entry_error_ = std::current_exception();
      doc_.entries_.clear();  // never used once an entry failed
    }
    return true;
  }

  // The entry, or its error, to the observer.
  bool ObserveEntry() {
    std::optional<DeviceEntry> converted;
    try {
      converted = entry_.Finish();
    } catch (const Error& e) {
      (*observe_)(doc_.slip_count_, nullptr, &e);
      return true;
    }
    (*observe_)(doc_.slip_count_, &*converted, nullptr);
    return true;
  }

  // The text before the last name read is behind the parse for good (it
  // reads forward only): its memory goes back, a mebibyte or more at a time.
  // (A text read a piece at a time has no text to give back.)
  void ReleaseReadText() {
    constexpr ptrdiff_t kStep = 1 << 20;
    if (releasable_ == nullptr || read_up_to_ - released_up_to_ < kStep) return;
    releasable_->ReleaseBefore(read_up_to_);
    released_up_to_ = read_up_to_;
  }

  ImportDocument& doc_;
  DeviceEntryReader entry_;
  const std::string_view text_;
  platform::ReleasableText* const releasable_;
  const EntryObserver* const observe_;
  const char* read_up_to_ = text_.data();
  const char* released_up_to_ = text_.data();
  int depth_ = 0;
  Role next_ = Role::kSkip;
  bool seen_dbinfo_ = false;
  bool seen_slips_ = false;
  bool in_slips_ = false;
  bool in_entry_ = false;                  // the events go to entry_
  json::JsonTreeBuilder* sink_ = nullptr;  // the builder of "DBINFO", while it is read
  std::optional<json::JsonTreeBuilder> dbinfo_builder_;
};

std::optional<ImportDocument> ReadImportDocument(const std::string& path,
                                                 char decimal_separator, uint64_t limit,
                                                 RunRecord::Document* read,
                                                 const EntryObserver* observe) {
  std::optional<platform::FirstLineStream> line = OpenDeviceText(path, limit);
  if (!line) return std::nullopt;
  std::optional<ImportDocument> doc(std::in_place);
  ImportDocument::Reader reader(*doc, decimal_separator, {}, nullptr, observe);
  json::JsonEventParser<ImportDocument::Reader> parser(reader);
  DocumentDigester digest;
  // The window the parser reads: what it has not consumed yet (a token cut
  // by the end of a piece), then the next piece. Its memory is a piece and
  // the longest token, not the text.
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<char[]> window;
  size_t room = 0;
  size_t used = 0;
  json::JsonParseStatus status = json::JsonParseStatus::kNeedMore;
  while (status == json::JsonParseStatus::kNeedMore) {
    if (room - used < kPiece) {
      const size_t bigger = std::max(room * 2, used + kPiece);
      std::unique_ptr<char[]> grown(new char[bigger]);
      if (used > 0) std::memcpy(grown.get(), window.get(), used);
      window = std::move(grown);
      room = bigger;
    }
    const size_t got = line->Read(window.get() + used, kPiece);
    digest.Add(std::string_view(window.get() + used, got));
    used += got;
    status = parser.Parse(std::string_view(window.get(), used), line->ended());
    if (status == json::JsonParseStatus::kNeedMore) {
      used -= parser.consumed();
      std::memmove(window.get(), window.get() + parser.consumed(), used);
    }
  }
  // Whatever follows the value on the line is not looked at, but it counts
  // in the line's length (and its limit) and digest.
  while (!line->ended()) {
    if (room < kPiece) {
      window.reset(new char[kPiece]);
      room = kPiece;
    }
    const size_t got = line->Read(window.get(), room);
    digest.Add(std::string_view(window.get(), got));
  }
  window.reset();
  if (status == json::JsonParseStatus::kMalformed && parser.blank()) {
    return std::nullopt;  // no document, no entries
  }
  const uint64_t size = line->size();
  if (read != nullptr) *read = {path, size, digest.Finish()};
  if (status != json::JsonParseStatus::kComplete) {
    const size_t bytes = static_cast<size_t>(size);
    const bool malformed = status == json::JsonParseStatus::kMalformed;
    ThrowUnparsedLine(path, bytes, malformed ? parser.malformed_at() : bytes,
                      malformed && parser.too_deep());
  }
  return doc;
}

std::optional<ImportDocument> ImportDocument::Parse(std::string_view text,
                                                    char decimal_separator,
                                                    platform::ReleasableText* releasable,
                                                    size_t* malformed_at,
                                                    const EntryObserver* observe) {
  std::optional<ImportDocument> doc(std::in_place);
  {
    Reader reader(*doc, decimal_separator, text, releasable, observe);
    size_t at = text.size();
    if (json::ParseEvents(text, reader, &at) != json::JsonParseStatus::kComplete) {
      if (malformed_at != nullptr) *malformed_at = at;
      return std::nullopt;
    }
  }
  return doc;
}

namespace {

// The error of a document whose top level is not an object, as reading the
// tree gives it.
[[noreturn]] void ThrowNotAnObject() {
  throw Error(std::string("device document: ") + json::EInvalidCast().what());
}

}  // namespace

const json::JsonObject* ImportDocument::DbInfo() const {
  if (!top_is_object_) ThrowNotAnObject();
  if (!dbinfo_doc_) return nullptr;
  return AtPlace("DBINFO", [&] { return json::AsObject(dbinfo_doc_->root()); });
}

bool ImportDocument::HasSlipList() const {
  if (!top_is_object_) ThrowNotAnObject();
  return slips_is_list_;
}

DeviceEntries ImportDocument::TakeEntries() {
  if (entry_error_) std::rethrow_exception(entry_error_);
  return std::move(entries_);
}

}  // namespace korvel::sync
