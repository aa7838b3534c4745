// The bump allocator behind JsonDocument. Internal to json/.
#ifndef KORVEL_JSON_ARENA_H_
#define KORVEL_JSON_ARENA_H_

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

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

}  // namespace korvel::json

#endif  // KORVEL_JSON_ARENA_H_
