// The device document as the import reads it: parsed in one pass over its
// text, as the text is read from the file a piece at a time, keeping the
// tree of "DBINFO" only and converting each entry of "SLIPS" as soon as it
// has been read, so that a large document never stands in memory, neither
// as a whole tree nor as its text: only the converted entries do.
//
// The answers, and the errors, are those of reading the whole tree in the
// import's order: the first "DBINFO" and the first "SLIPS" count (as
// FieldByName finds them), a blank document is no document,
// and an error of an entry is raised only when the entries are asked for,
// after the questions that come before them (identity, right, host tables).
#ifndef KORVEL_SYNC_IMPORT_DOCUMENT_H_
#define KORVEL_SYNC_IMPORT_DOCUMENT_H_

#include <cstdint>
#include <cstddef>
#include <iterator>
#include <vector>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/error.h"
#include "platform/files.h"
#include "sync/history.h"
#include "sync/import_entry.h"

namespace korvel::sync {

// Converted entries, in order, in blocks of a fixed number each allocated
// at once: a long list grows without copying or moving an entry, and holds
// no memory beside them but a pointer a block (a deque of entries of this
// size fills its blocks to 84%).
class DeviceEntries {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DeviceEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const DeviceEntry*;
    using reference = const DeviceEntry&;

    const_iterator() = default;
    reference operator*() const { return (*blocks_)[block_][index_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == (*blocks_)[block_].size()) {
        ++block_;
        index_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      return block_ == other.block_ && index_ == other.index_;
    }

   private:
    friend class DeviceEntries;
    const_iterator(const std::vector<std::vector<DeviceEntry>>* blocks, size_t block)
        : blocks_(blocks), block_(block) {}
    const std::vector<std::vector<DeviceEntry>>* blocks_ = nullptr;
    size_t block_ = 0;
    size_t index_ = 0;
  };

  void push_back(DeviceEntry&& entry) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(std::move(entry));
    ++size_;
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(&blocks_, 0); }
  const_iterator end() const { return const_iterator(&blocks_, blocks_.size()); }

 private:
  static constexpr size_t kBlock = 1024;
  std::vector<std::vector<DeviceEntry>> blocks_;  // each but the last full
  size_t size_ = 0;
};

// Takes each entry of "SLIPS" as soon as it has been read: its number (from
// 1) and either the entry or the error that it cannot be read. With one,
// the document keeps no entry and reads on past an entry that cannot be
// read (the dry run lists every one); it must not throw but for memory.
// When the parse then fails, what it was given came from no document.
using EntryObserver =
    std::function<void(int32_t number, const DeviceEntry* entry, const Error* error)>;

class ImportDocument {
 public:
  // Parses `text` (the document's first line). Nothing when it holds no
  // parsable JSON value (empty included); `malformed_at`, when given, then
  // receives where the text stops being JSON (json::MalformedAt). Never
  // throws but for memory. When `text` is the view of `releasable`, the text
  // behind the parse is given back as it goes (and must not be read again).
  // When `observe` is given, the entries go to it (TakeEntries has none).
  static std::optional<ImportDocument> Parse(std::string_view text, char decimal_separator,
                                             platform::ReleasableText* releasable = nullptr,
                                             size_t* malformed_at = nullptr,
                                             const EntryObserver* observe = nullptr);

  // "DBINFO": nullptr when the document has none. Throws korvel::Error
  // "device document: Invalid class typecast" when the document is not an
  // object, "DBINFO: Invalid class typecast" when "DBINFO" is not one.
  const json::JsonObject* DbInfo() const;

  // Whether "SLIPS" is a list (anything else counts as no slip list), and
  // how many entries it has. Throws as DbInfo when the document is not an
  // object.
  bool HasSlipList() const;
  int32_t SlipListCount() const { return slip_count_; }

  // The entries of the list, each read and converted (ReadDeviceEntry), in
  // order; the document keeps none. Throws the error of the first entry that
  // could not be read ("SLIPS entry 3, \"UserID\": ...").
  DeviceEntries TakeEntries();

 private:
  class Reader;
  friend std::optional<ImportDocument> ReadImportDocument(const std::string& path,
                                                          char decimal_separator,
                                                          uint64_t limit,
                                                          RunRecord::Document* read,
                                                          const EntryObserver* observe);

  bool top_is_object_ = false;
  std::optional<json::JsonDocument> dbinfo_doc_;  // the tree of the first "DBINFO"
  bool slips_is_list_ = false;
  int32_t slip_count_ = 0;
  DeviceEntries entries_;
  std::exception_ptr entry_error_;  // of the first entry that could not be read
};

// The device document at path, read and parsed at once, a piece of its
// first line at a time (OpenDeviceText, up to `limit` bytes), so that only
// what is made of the text stands in memory, never the whole text; nothing
// when there is no document or its first line is blank. Throws as
// ReadDeviceText (the limit first, whatever the parse found), and
// ThrowUnparsedLine's error when the line is not blank and does not parse.
// When `read` is given and a document was read, it receives the text's size
// and digest (history.h). `observe` as for Parse.
std::optional<ImportDocument> ReadImportDocument(const std::string& path,
                                                 char decimal_separator, uint64_t limit,
                                                 RunRecord::Document* read = nullptr,
                                                 const EntryObserver* observe = nullptr);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_DOCUMENT_H_
