#include "json/arena.h"

#include <cstdint>
#include <cstdlib>

namespace korvel::json {

namespace {
constexpr size_t kMaxBlockSize = size_t{1} << 20;
}

JsonArena::~JsonArena() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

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
  char* p = data + (align - reinterpret_cast<size_t>(data) % align) % align;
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
    const auto begin = reinterpret_cast<uintptr_t>(b + 1);
    if (address >= begin && address - begin < b->size) return true;
  }
  return false;
}

void JsonArena::Reset() {
  Block* keep = nullptr;
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (keep == nullptr || blocks_->size > keep->size) std::swap(keep, blocks_);
    std::free(blocks_);
    blocks_ = next;
  }
  if (keep == nullptr) return;
  keep->next = nullptr;
  blocks_ = keep;
  usage_ = sizeof(Block) + keep->size;
  ptr_ = Data(keep);
  end_ = ptr_ + keep->size;
}

}  // namespace korvel::json
