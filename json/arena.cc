/*
 * Provides a bump allocator and a name table for JSON parsing. JsonArena hands out memory from
 * malloc'd blocks chained through blocks_; ptr_ and end_ bound the free space of the current
 * block, and AllocateSlow adds a block when a request needs one. JsonNames gives each distinct
 * name a number in the order first seen. It copies the name's UTF-16 units into its arena and
 * finds them through an open-addressing table whose slots hold number + 1, so 0 marks an empty
 * slot.
 */
#include "json/arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvel::json {

namespace {
// Caps the size of shared blocks; next_size_ stops doubling once it reaches this.
constexpr size_t kMaxBlockSize = size_t{1} << 20;
}

JsonArena::~JsonArena() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

// need adds align to cover the worst-case padding. A request over a quarter of next_size_ gets its
// own block of exactly need bytes. With next_size_ at 4096, a 2000-byte request gets a 2008-byte
// block with align 8, while a 100-byte request gets a new 4096-byte block and next_size_ becomes
// 8192.
void* JsonArena::AllocateSlow(size_t bytes, size_t align) {
  const size_t need = bytes + align;
  const bool dedicated = need > next_size_ / 4;
  size_t size = dedicated ? need : next_size_;
  if (size > static_cast<size_t>(-1) - sizeof(Block)) throw std::bad_alloc();
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (block == nullptr) throw std::bad_alloc();
  block->size = size;
  usage_ += sizeof(Block) + size;
  char* data = Data(block);
  // Rounds data up to a multiple of align, which must not be zero. An address ending in 20 with
  // align 8 moves up to 24.
  char* p = data + (align - reinterpret_cast<size_t>(data) % align) % align;
  // A dedicated block goes behind the head, so the current block's remaining space stays in use.
  // With no blocks yet, it becomes the current block instead.
  if (dedicated && blocks_ != nullptr) {
    // Keep filling the current block; this one holds just the request.
    block->next = blocks_->next;
    blocks_->next = block;
    return p;
  }
  block->next = blocks_;
  blocks_ = block;
  ptr_ = p + bytes;
  end_ = data + size;
  if (!dedicated && next_size_ < kMaxBlockSize) next_size_ *= 2;
  return p;
}

bool JsonArena::Owns(const void* p) const {
  const auto address = reinterpret_cast<uintptr_t>(p);
  for (const Block* b = blocks_; b != nullptr; b = b->next) {
    // The usable bytes start right after the block header.
    const auto begin = reinterpret_cast<uintptr_t>(b + 1);
    if (address >= begin && address - begin < b->size) return true;
  }
  return false;
}

void JsonArena::Reset() {
  Block* keep = nullptr;
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    // Swapping puts the larger block into keep and hands the smaller one, or null, to free. On
    // equal sizes the block nearer the head is kept.
    if (keep == nullptr || blocks_->size > keep->size) std::swap(keep, blocks_);
    std::free(blocks_);
    blocks_ = next;
  }
  if (keep == nullptr) return;
  keep->next = nullptr;
  blocks_ = keep;
  // Only the single largest block survives. Pointers from before the reset must not be used,
  // because the kept block is handed out again from its start.
  usage_ = sizeof(Block) + keep->size;
  ptr_ = Data(keep);
  end_ = ptr_ + keep->size;
}

namespace {

// FNV-1a over code units, the same for a name's bytes and its UTF-16 units.
template <typename Unit>
uint32_t HashUnits(const Unit* units, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    // Hashing the unsigned unit value makes a byte name and a UTF-16 name with the same unit
    // values hash alike, which InternBytes relies on.
    hash = (hash ^ static_cast<std::make_unsigned_t<Unit>>(units[i])) * 16777619u;
  }
  return hash;
}

}  // namespace

template <typename Unit>
uint32_t JsonNames::Lookup(const Unit* units, size_t size, uint32_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  // The table size is a power of two, starting at 64 and doubling, so the mask wraps probes. The
  // loop ends because Add keeps at least half the slots empty.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0) return kNone;
    const uint32_t number = slot - 1;
    if (hashes_[number] != hash || texts_[number].size() != size) continue;
    const std::u16string_view text = texts_[number];
    bool same = true;
    for (size_t k = 0; k < size && same; ++k) {
      same = text[k] == static_cast<std::make_unsigned_t<Unit>>(units[k]);
    }
    if (same) return number;
  }
}

uint32_t JsonNames::Add(std::u16string_view stored, uint32_t hash) {
  // Keeps number + 1 representable and distinct from kNone.
  if (texts_.size() >= kNone - 1) throw std::bad_alloc();
  // Kept at most half full, so that probes stay short.
  if ((texts_.size() + 1) * 2 > slots_.size()) {
    // With 64 slots, the 32nd name still fits and the 33rd grows the table to 128. Stored hashes
    // are reinserted without hashing the texts again.
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t n = 0; n < texts_.size(); ++n) {
      size_t i = hashes_[n] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = n + 1;
    }
  }
  // Duplicates are not checked here; the Intern methods look the name up first.
  const auto number = static_cast<uint32_t>(texts_.size());
  texts_.push_back(stored);
  hashes_.push_back(hash);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = number + 1;
  return number;
}

uint32_t JsonNames::Intern(std::u16string_view name) {
  const uint32_t hash = HashUnits(name.data(), name.size());
  const uint32_t found = Lookup(name.data(), name.size(), hash);
  if (found != kNone) return found;
  // An empty name is stored as an empty view with no arena allocation.
  if (name.empty()) return Add({}, hash);
  // The copy lives in the arena, so the stored view does not depend on the caller's buffer.
  char16_t* text = arena_.AllocateArray<char16_t>(name.size());
  std::memcpy(text, name.data(), name.size() * sizeof(char16_t));
  return Add({text, name.size()}, hash);
}

uint32_t JsonNames::InternBytes(std::string_view name) {
  const uint32_t hash = HashUnits(name.data(), name.size());
  const uint32_t found = Lookup(name.data(), name.size(), hash);
  if (found != kNone) return found;
  if (name.empty()) return Add({}, hash);
  char16_t* text = arena_.AllocateArray<char16_t>(name.size());
  // Each byte becomes the UTF-16 unit of the same value.
  for (size_t i = 0; i < name.size(); ++i) text[i] = static_cast<unsigned char>(name[i]);
  return Add({text, name.size()}, hash);
}

uint32_t JsonNames::Find(std::u16string_view name) const {
  return Lookup(name.data(), name.size(), HashUnits(name.data(), name.size()));
}

void JsonNames::Reset() {
  texts_.clear();
  hashes_.clear();
  // A table grown for a document of many names is not kept for the next.
  if (slots_.size() > 4096) {
    std::vector<uint32_t>().swap(slots_);
  } else {
    std::fill(slots_.begin(), slots_.end(), 0);
  }
  ++generation_;
}

size_t JsonNames::MemoryUsage() const {
  // Counts only the vectors' capacities, not the name texts held in the arena.
  return texts_.capacity() * sizeof(texts_[0]) + hashes_.capacity() * sizeof(hashes_[0]) +
         slots_.capacity() * sizeof(slots_[0]);
}

}  // namespace korvel::json
