#include "hostlib/rank_list.h"

namespace korvel::hostlib {

namespace {

// The heap priority of a node: a hash of its index, so that it needs no
// storage and the tree's shape does not depend on the values.
uint32_t Priority(int32_t node) {
  uint32_t x = static_cast<uint32_t>(node) * 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  return x ^ (x >> 16);
}

}  // namespace

int32_t RankList::At(size_t index) const {
  if (!tree_) return flat_[index];
  int32_t node = root_;
  for (;;) {
    const Node& n = nodes_[static_cast<size_t>(node)];
    size_t left = Size(n.left);
    if (index == left) return n.value;
    if (index < left) {
      node = n.left;
    } else {
      index -= left + 1;
      node = n.right;
    }
  }
}

void RankList::PushBack(int32_t value) {
  if (tree_) {
    Insert(size(), value);
  } else {
    flat_.push_back(value);
  }
}

void RankList::Insert(size_t index, int32_t value) {
  if (!tree_) {
    if (index == flat_.size()) {
      flat_.push_back(value);
      return;
    }
    BuildTree();
  }
  int32_t node = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(Node{value, -1, -1, 1});
  root_ = InsertNode(root_, index, node);
}

void RankList::Clear() {
  tree_ = false;
  flat_.clear();
  nodes_.clear();
  nodes_.shrink_to_fit();
  root_ = -1;
}

void RankList::Update(int32_t node) {
  Node& n = nodes_[static_cast<size_t>(node)];
  n.size = static_cast<int32_t>(1 + Size(n.left) + Size(n.right));
}

// The array as a treap in linear time: node i holds rank i, and a stack of
// the right spine places each node by its priority (a Cartesian tree).
void RankList::BuildTree() {
  nodes_.clear();
  nodes_.reserve(flat_.size() + flat_.size() / 8 + 16);
  std::vector<int32_t> spine;
  for (size_t i = 0; i < flat_.size(); ++i) {
    int32_t node = static_cast<int32_t>(i);
    nodes_.push_back(Node{flat_[i], -1, -1, 1});
    int32_t last = -1;
    while (!spine.empty() && Priority(spine.back()) < Priority(node)) {
      last = spine.back();
      spine.pop_back();
    }
    nodes_[i].left = last;
    if (!spine.empty()) nodes_[static_cast<size_t>(spine.back())].right = node;
    spine.push_back(node);
  }
  root_ = spine.empty() ? -1 : spine.front();
  SetSizes(root_);
  flat_.clear();
  flat_.shrink_to_fit();
  tree_ = true;
}

// The depth of a treap is logarithmic (with overwhelming likelihood), so
// these recursions stay shallow.
int32_t RankList::SetSizes(int32_t node) {
  if (node < 0) return 0;
  Node& n = nodes_[static_cast<size_t>(node)];
  n.size = 1 + SetSizes(n.left) + SetSizes(n.right);
  return n.size;
}

void RankList::Split(int32_t node, size_t count, int32_t* left, int32_t* right) {
  if (node < 0) {
    *left = *right = -1;
    return;
  }
  Node& n = nodes_[static_cast<size_t>(node)];
  if (Size(n.left) < count) {
    Split(n.right, count - Size(n.left) - 1, &n.right, right);
    *left = node;
  } else {
    Split(n.left, count, left, &n.left);
    *right = node;
  }
  Update(node);
}

int32_t RankList::InsertNode(int32_t into, size_t index, int32_t node) {
  if (into < 0) return node;
  if (Priority(node) > Priority(into)) {
    Node& n = nodes_[static_cast<size_t>(node)];
    Split(into, index, &n.left, &n.right);
    Update(node);
    return node;
  }
  Node& n = nodes_[static_cast<size_t>(into)];
  size_t left = Size(n.left);
  if (index <= left) {
    n.left = InsertNode(n.left, index, node);
  } else {
    n.right = InsertNode(n.right, index - left - 1, node);
  }
  Update(into);
  return into;
}

}  // namespace korvel::hostlib
