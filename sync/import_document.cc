#include "sync/import_document.h"

#include "json/events.h"
#include "json/parser.h"
#include "platform/error.h"
#include "sync/device_document.h"

namespace korvel::sync {

// The event handler: follows the document's structure and hands the value of
// the first "DBINFO", and each entry of the first "SLIPS" list, to a tree
// builder of its own; every other value is passed over.
class ImportDocument::Reader {
 public:
  Reader(ImportDocument& doc, char decimal_separator, std::string_view text,
         platform::ReleasableText* releasable, const EntryObserver* observe)
      : doc_(doc),
        separator_(decimal_separator),
        text_(text),
        releasable_(releasable),
        observe_(observe) {}

  bool BeginObject() {
    return Value(/*opens=*/true, /*object=*/true, [](json::JsonTreeBuilder& b) {
      return b.BeginObject();
    });
  }
  bool BeginList() {
    return Value(true, false, [](json::JsonTreeBuilder& b) { return b.BeginList(); });
  }
  bool String(const json::JsonStringToken& t) {
    return Value(false, false, [&t](json::JsonTreeBuilder& b) { return b.String(t); });
  }
  bool Number(double v) {
    return Value(false, false, [v](json::JsonTreeBuilder& b) { return b.Number(v); });
  }
  bool Boolean(bool v) {
    return Value(false, false, [v](json::JsonTreeBuilder& b) { return b.Boolean(v); });
  }
  bool Null() {
    return Value(false, false, [](json::JsonTreeBuilder& b) { return b.Null(); });
  }

  bool Key(const json::JsonStringToken& name) {
    // Where the parse has come to in the text (a plain name lies in it).
    const char* at = name.bytes().data();
    if (at >= text_.data() && at < text_.data() + text_.size()) read_up_to_ = at;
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

  bool EndObject() { return End([](json::JsonTreeBuilder& b) { return b.EndObject(); }); }
  bool EndList() { return End([](json::JsonTreeBuilder& b) { return b.EndList(); }); }

 private:
  enum class Role { kSkip, kDbInfo, kSlips };

  // A value begins (a scalar, or a '{' or '[').
  template <typename Forward>
  bool Value(bool opens, bool object, Forward forward) {
    if (opens) ++depth_;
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
        in_dbinfo_ = true;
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
      entry_doc_.Reset();
      entry_builder_.Clear();
      sink_ = &entry_builder_;
      return forward(*sink_) && Delivered();
    }
    return true;
  }

  template <typename Forward>
  bool End(Forward forward) {
    --depth_;
    if (sink_ != nullptr) return forward(*sink_) && Delivered();
    if (depth_ == 1) in_slips_ = false;
    return true;
  }

  // After an event went to the builder: when its value is whole, takes it.
  bool Delivered() {
    if (!sink_->complete()) return true;
    if (in_dbinfo_) {
      doc_.dbinfo_doc_->set_root(sink_->value());
      in_dbinfo_ = false;
    } else {
      ConvertEntry(sink_->value());
    }
    sink_ = nullptr;
    return true;
  }

  // The text before the last name read is behind the parse for good (it
  // reads forward only): its memory goes back, a mebibyte or more at a time.
  void ReleaseReadText() {
    constexpr ptrdiff_t kStep = 1 << 20;
    if (releasable_ == nullptr || read_up_to_ - released_up_to_ < kStep) return;
    releasable_->ReleaseBefore(read_up_to_);
    released_up_to_ = read_up_to_;
  }

  void ConvertEntry(const json::JsonNode* value) {
    const int32_t number = doc_.slip_count_;
    if (observe_ != nullptr) return ObserveEntry(value, number);
    try {
      const json::JsonObject& entry =
          *AtPlace(number, u"", [&] { return json::AsObject(value); });
      doc_.entries_.push_back(ReadDeviceEntry(entry, number, separator_));
    } catch (const Error&) {
      doc_.entry_error_ = std::current_exception();
      doc_.entries_.clear();  // never used once an entry failed
    }
  }

  // The entry, or its error, to the observer.
  void ObserveEntry(const json::JsonNode* value, int32_t number) {
    std::optional<DeviceEntry> converted;
    try {
      converted = ReadDeviceEntry(*AtPlace(number, u"", [&] { return json::AsObject(value); }),
                                  number, separator_);
    } catch (const Error& e) {
      return (*observe_)(number, nullptr, &e);
    }
    (*observe_)(number, &*converted, nullptr);
  }

  ImportDocument& doc_;
  const char separator_;
  const std::string_view text_;
  platform::ReleasableText* const releasable_;
  const EntryObserver* const observe_;
  const char* read_up_to_ = text_.data();
  const char* released_up_to_ = text_.data();
  int depth_ = 0;
  Role next_ = Role::kSkip;
  bool seen_dbinfo_ = false;
  bool seen_slips_ = false;
  bool in_dbinfo_ = false;
  bool in_slips_ = false;
  json::JsonTreeBuilder* sink_ = nullptr;  // the builder receiving the current value
  std::optional<json::JsonTreeBuilder> dbinfo_builder_;
  json::JsonDocument entry_doc_;
  json::JsonTreeBuilder entry_builder_{entry_doc_};
};

std::optional<ImportDocument> ReadImportDocument(const std::string& path,
                                                 char decimal_separator, uint64_t limit,
                                                 RunRecord::Document* read,
                                                 const EntryObserver* observe) {
  std::optional<platform::ReleasableText> text = ReadDeviceText(path, limit);
  if (!text) return std::nullopt;
  if (json::IsBlankText(text->view())) return std::nullopt;  // no document, no entries
  if (read != nullptr) *read = {path, text->size(), DocumentDigest(text->view())};
  size_t malformed_at = 0;
  std::optional<ImportDocument> doc =
      ImportDocument::Parse(text->view(), decimal_separator, &*text, &malformed_at, observe);
  if (!doc) ThrowUnparsedLine(path, text->size(), malformed_at);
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
