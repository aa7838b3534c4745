// The record positions of a table in the order of its name index, by rank.
// A walk in name order learns them one after the other (PushBack); a saved
// record goes in at its rank (Insert), which shifts every later rank by one.
//
// While only appended to, the list is a plain array: PushBack is amortised
// constant time, At constant time, and the memory 4 bytes a rank. The first
// Insert before the end turns it into a balanced tree (a treap keyed by
// rank), once, in linear time; from then on Insert, At and PushBack take
// logarithmic time and 16 bytes a rank.
#ifndef KORVEL_HOSTLIB_RANK_LIST_H_
#define KORVEL_HOSTLIB_RANK_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::hostlib {

class RankList {
 public:
  size_t size() const { return tree_ ? Size(root_) : flat_.size(); }
  bool empty() const { return size() == 0; }

  // The value at rank `index` (0 to size() - 1).
  int32_t At(size_t index) const;
  void PushBack(int32_t value);
  // Room for `count` values in the plain array, so that a walk that knows
  // how far it goes grows it once rather than by doubling (which would hold
  // the old array and the new, twice as large, at once).
  void Reserve(size_t count) {
    if (!tree_) flat_.reserve(count);
  }
  // Puts value at rank `index` (0 to size()); the values from that rank on
  // move one rank up.
  void Insert(size_t index, int32_t value);
  // Empty again, a plain array.
  void Clear();

 private:
  struct Node {
    int32_t value;
    int32_t left;   // -1: none
    int32_t right;
    int32_t size;   // of the subtree
  };

  size_t Size(int32_t node) const {
    return node < 0 ? 0 : static_cast<size_t>(nodes_[static_cast<size_t>(node)].size);
  }
  void Update(int32_t node);
  void BuildTree();
  int32_t SetSizes(int32_t node);
  void Split(int32_t node, size_t count, int32_t* left, int32_t* right);
  int32_t InsertNode(int32_t into, size_t index, int32_t node);

  bool tree_ = false;
  std::vector<int32_t> flat_;
  std::vector<Node> nodes_;
  int32_t root_ = -1;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_RANK_LIST_H_
