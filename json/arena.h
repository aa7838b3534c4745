// The bump allocator behind JsonDocument. Internal to json/.
#ifndef KORVEL_JSON_ARENA_H_
#define KORVEL_JSON_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::json {

// Hands out memory from blocks that grow geometrically up to 1 MiB; a request
// larger than a quarter of a block gets a block of its own. Nothing is freed
// until Reset or destruction. Only trivially destructible objects may live
// here: no destructor is ever run.
class JsonArena {
 public:
  JsonArena() = default;
  ~JsonArena();
  JsonArena(const JsonArena&) = delete;
  JsonArena& operator=(const JsonArena&) = delete;

  void* Allocate(size_t bytes, size_t align) {
    size_t pad = (align - reinterpret_cast<size_t>(ptr_) % align) % align;
    if (ptr_ != nullptr && bytes + pad <= static_cast<size_t>(end_ - ptr_)) {
      void* p = ptr_ + pad;
      ptr_ += pad + bytes;
      return p;
    }
    return AllocateSlow(bytes, align);
  }

  template <typename T>
  T* AllocateArray(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T) / 2) throw std::bad_alloc();
    return static_cast<T*>(Allocate(n * sizeof(T), alignof(T)));
  }

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // Takes back the last `bytes` of the allocation that ends at `end` when it
  // is the newest one; otherwise does nothing.
  void GiveBack(const void* end, size_t bytes) {
    if (end == ptr_) ptr_ -= bytes;
  }

  // Frees every allocation; keeps the largest block for reuse.
  void Reset();

  // Whether `p` points into memory this arena handed out (or may still hand
  // out). Walks the blocks newest first, so memory allocated lately is found
  // at once.
  bool Owns(const void* p) const;

  size_t MemoryUsage() const { return usage_; }

 private:
  struct Block {
    Block* next;
    size_t size;  // usable bytes after the header
  };

  void* AllocateSlow(size_t bytes, size_t align);
  static char* Data(Block* b) { return reinterpret_cast<char*>(b + 1); }

  Block* blocks_ = nullptr;  // newest first; the current block is the first
  char* ptr_ = nullptr;
  char* end_ = nullptr;
  size_t next_size_ = 4096;
  size_t usage_ = 0;
};

// The member names of one document. Each distinct name is stored once, in
// the arena, and known by a number from 0 up that objects keep in place of
// the name: two members have the same name exactly when they have the same
// number. Names are never removed, except all at once by Reset.
class JsonNames {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit JsonNames(JsonArena& arena) : arena_(arena) {}
  JsonNames(const JsonNames&) = delete;
  JsonNames& operator=(const JsonNames&) = delete;

  // The number of `name`, which is added (copied into the arena) when new.
  // The byte form takes a name whose bytes are its code units (plain ASCII).
  uint32_t Intern(std::u16string_view name);
  uint32_t InternBytes(std::string_view name);
  // The number of `name`, or kNone when the document has no such name.
  uint32_t Find(std::u16string_view name) const;

  std::u16string_view Text(uint32_t number) const { return texts_[number]; }
  uint32_t size() const { return static_cast<uint32_t>(texts_.size()); }

  // Forgets every name (the arena's copies go with the arena's Reset) and
  // counts one more generation, so that caches of numbers can tell.
  void Reset();
  uint32_t generation() const { return generation_; }

  // Bytes held outside the arena.
  size_t MemoryUsage() const;

 private:
  template <typename Unit>
  uint32_t Lookup(const Unit* units, size_t size, uint32_t hash) const;
  uint32_t Add(std::u16string_view stored, uint32_t hash);

  JsonArena& arena_;
  std::vector<std::u16string_view> texts_;  // by number
  std::vector<uint32_t> hashes_;             // by number
  std::vector<uint32_t> slots_;  // open addressing: number + 1, 0 for empty
  uint32_t generation_ = 0;
};

// What every node of one document shares: its memory and its member names.
struct JsonStore {
  JsonArena arena;
  JsonNames names{arena};
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_ARENA_H_
