/*
 * Keeps list entries in a vector whose size is the capacity, beside a separate count. Every range
 * check goes through ListError, which throws. Add and Insert grow the vector through Grow and
 * SetCapacity. SetCount, Clear and Move remove entries through the virtual Delete, so tObjListC's
 * Delete, which frees owned objects, governs all of them. Sorted insertion takes its place from
 * Find's bisection over Compare, and Reposition reuses Delete and Add with ownership switched off.
 * All sixteen visiting operations funnel into one template, VisitEntries.
 */
#include "lists/obj_list.h"

#include <algorithm>
#include <utility>

namespace korvel::lists {

const char kListErrorText[] =
    "An error occurred while retrieving data from a list structure in memory. Since list "
    "structures are used in all aspects of this program, the cause is unclear. Note the "
    "actions that lead to this.";

// ---- tOrigListC

tOrigListC::~tOrigListC() { tOrigListC::Clear(); }

void tOrigListC::ListError() const {
  throw EListError(std::string(kListErrorText) + "\r\nList class: " + ClassName());
}

void tOrigListC::Grow() {
  int32_t c = Capacity();
  // The tests are strict: at exactly 8 the step is still 4 (8 to 12), and at exactly 64 still 16
  // (64 to 80). The capacity never passes kMaxListSize, so c + delta stays far below the int32
  // limit.
  int32_t delta = c > 64 ? c / 4 : (c > 8 ? 16 : 4);
  SetCapacity(c + delta);  // refuses a step past kMaxListSize
}

int32_t tOrigListC::Add(tBaseC* item) {
  if (count_ == Capacity()) Grow();
  // After Grow the capacity exceeds count_, so slot count_ exists; the old count is the new
  // entry's index.
  items_[static_cast<size_t>(count_)] = item;
  return count_++;
}

void tOrigListC::Clear() {
  // The count goes first: SetCapacity refuses a capacity below count_, and owned objects are freed
  // before the storage goes.
  SetCount(0);
  SetCapacity(0);
}

void tOrigListC::Delete(int32_t index) {
  if (index < 0 || index >= count_) ListError();
  --count_;
  auto at = items_.begin() + index;
  // Shifts the entries after index down one; e.g. with count 3, deleting 0 moves entries 1 and 2
  // to 0 and 1. The vacated slot 2 is then nulled.
  std::move(at + 1, items_.begin() + count_ + 1, at);
  items_[static_cast<size_t>(count_)] = nullptr;
}

void tOrigListC::Exchange(int32_t index1, int32_t index2) {
  if (index1 < 0 || index1 >= count_ || index2 < 0 || index2 >= count_) ListError();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

void tOrigListC::Insert(int32_t index, tBaseC* item) {
  if (index < 0 || index > count_) ListError();
  if (count_ == Capacity()) Grow();
  auto at = items_.begin() + index;
  // Shifts [index, count) up one into [index+1, count+1); this needs a free slot, which is why
  // Grow runs first.
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = item;
  ++count_;
}

void tOrigListC::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  if (new_index < 0 || new_index >= count_) ListError();
  tBaseC* item = Get(cur_index);
  // The entry is null while it travels, so that an owning list's Delete
  // frees nothing.
  items_[static_cast<size_t>(cur_index)] = nullptr;
  Delete(cur_index);
  // Delete left count one lower, and Insert accepts indexes up to Count, so any new_index checked
  // above is still valid here.
  Insert(new_index, nullptr);
  items_[static_cast<size_t>(new_index)] = item;
}

tOrigListC& tOrigListC::Expand() {
  if (count_ == Capacity()) Grow();
  return *this;
}

tBaseC* tOrigListC::Get(int32_t index) const {
  if (index < 0 || index >= count_) ListError();
  return items_[static_cast<size_t>(index)];
}

void tOrigListC::Put(int32_t index, tBaseC* item) {
  if (index < 0 || index >= count_) ListError();
  items_[static_cast<size_t>(index)] = item;
}

int32_t tOrigListC::IndexOf(const tBaseC* item) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[static_cast<size_t>(i)] == item) return i;
  }
  return -1;
}

void tOrigListC::SetCapacity(int32_t new_capacity) {
  if (new_capacity < count_ || new_capacity > kMaxListSize) ListError();
  if (new_capacity == Capacity()) return;
  // A fresh vector of exactly the new size: the storage is given back when
  // the list shrinks, and a failed allocation leaves the list as it was.
  std::vector<tBaseC*> fresh(static_cast<size_t>(new_capacity), nullptr);
  // Only the live entries are copied; every slot past count_ in the new vector stays null.
  std::copy(items_.begin(), items_.begin() + count_, fresh.begin());
  items_.swap(fresh);
}

void tOrigListC::SetCount(int32_t new_count) {
  if (new_count < 0 || new_count > kMaxListSize) ListError();
  if (new_count > Capacity()) SetCapacity(new_count);
  if (new_count > count_) {
    // Nulls the new entries even when the storage was not reallocated.
    std::fill(items_.begin() + count_, items_.begin() + new_count, nullptr);
  } else {
    // Virtual, the last first, so that an owning list frees in that order.
    for (int32_t i = count_ - 1; i >= new_count; --i) Delete(i);
  }
  count_ = new_count;
}

// ---- tObjListC

tObjListC::~tObjListC() {
  // tOrigListC's destructor can no longer reach this class's Delete, so the
  // owned objects are freed here.
  Clear();
}

// With this answer, a sorted list's Find matches at its first midpoint, and Add inserts there.
int8_t tObjListC::Compare(const tBaseC* /*item1*/, const tBaseC* /*item2*/) const { return 0; }

bool tObjListC::Find(const tBaseC* item, int32_t& index) const {
  if (!Sorted) ListError();
  index = -1;
  int32_t low = 0;
  int32_t high = Count() - 1;
  while (high >= low) {
    int32_t mid = (low + high) / 2;
    int8_t r = Compare(item, Get(mid));
    // Any answer other than -1 or 0 is taken as "after".
    if (r == -1) {
      high = mid - 1;
    } else if (r == 0) {
      index = mid;
      return true;
    } else {
      low = mid + 1;
    }
  }
  // Keys 10, 20, 30: item 25 ends with high 1, low 2, so index 2. Item 35 ends with high still 2
  // (Count-1), so index stays -1.
  if (high < Count() - 1) index = low;
  return false;
}

int32_t tObjListC::Add(tBaseC* item) {
  if (Count() == Capacity()) {
    try {
      // Makes room before Find, so the insert below cannot itself need to grow.
      Expand();
    } catch (...) {
      return -1;
    }
  }
  if (Sorted) {
    int32_t index;
    Find(item, index);
    if (index >= 0) {
      // The base Insert and Add are called by name, so an override in a subclass is bypassed.
      tOrigListC::Insert(index, item);
      return index;
    }
  }
  return tOrigListC::Add(item);
}

void tObjListC::Delete(int32_t index) {
  tBaseC* owned = nullptr;
  if (OwnsObjects) {
    // Get raises for a bad index before anything is nulled or freed.
    owned = Get(index);
    Put(index, nullptr);
  }
  tOrigListC::Delete(index);
  // The object is freed only once the list no longer holds it.
  delete owned;
}

tBaseC* tObjListC::GetItem(int32_t index) const noexcept {
  if (index < 0 || index >= Count()) return nullptr;
  return Get(index);
}

int32_t tObjListC::Reposition(int32_t index) {
  if (!Sorted) return index;
  tBaseC* item = Get(index);
  // Out of place when the previous entry sorts after it or the next sorts before it; equal
  // neighbours leave it where it is.
  bool out_of_place = index != 0 && Compare(Get(index - 1), item) == 1;
  if (!out_of_place) {
    if (index == Count() - 1 || Compare(Get(index + 1), item) != -1) return index;
  }
  bool owns = OwnsObjects;
  OwnsObjects = false;
  try {
    // Ownership is off so the object survives; the flag is restored even when Delete throws.
    Delete(index);
  } catch (...) {
    OwnsObjects = owns;
    throw;
  }
  OwnsObjects = owns;
  // After the Delete there is a free slot, so Add cannot return its -1 for failing to grow.
  return Add(item);
}

// ---- visiting

namespace {

// Visits the entries first to last (or last to first), Count taken once,
// null entries skipped; stops at the first entry the visitor answers true
// for and yields its index, or -1.
template <typename Visit>
int32_t VisitEntries(const tObjListC& list, bool backward, Visit visit) {
  int32_t n = list.Count();
  for (int32_t k = 0; k < n; ++k) {
    // With n = 3, backward visits 2, 1, 0.
    int32_t i = backward ? n - 1 - k : k;
    tBaseC* entry = list.Get(i);
    if (entry != nullptr && visit(entry)) return i;
  }
  return -1;
}

template <typename Routine>
void ForAll(const tObjListC& list, bool backward, Routine routine) {
  VisitEntries(list, backward, [&](tBaseC* entry) {
    // Answering false means the walk never stops early; the index it yields is dropped.
    routine(entry);
    return false;
  });
}

}  // namespace

void tObjListC::ForEach(const BoundRoutine& routine) { ForAll(*this, false, routine); }
void tObjListC::ForEachBackward(const BoundRoutine& routine) { ForAll(*this, true, routine); }
int32_t tObjListC::FirstThat(const BoundTest& test) { return VisitEntries(*this, false, test); }
int32_t tObjListC::LastThat(const BoundTest& test) { return VisitEntries(*this, true, test); }

void tObjListC::ForEachWith(int32_t value, const BoundRoutineWith& routine) {
  // The value is captured and handed unchanged to each call.
  ForAll(*this, false, [&](tBaseC* e) { routine(e, value); });
}
void tObjListC::ForEachBackwardWith(int32_t value, const BoundRoutineWith& routine) {
  ForAll(*this, true, [&](tBaseC* e) { routine(e, value); });
}
int32_t tObjListC::FirstThatWith(int32_t value, const BoundTestWith& test) {
  return VisitEntries(*this, false, [&](tBaseC* e) { return test(e, value); });
}
int32_t tObjListC::LastThatWith(int32_t value, const BoundTestWith& test) {
  return VisitEntries(*this, true, [&](tBaseC* e) { return test(e, value); });
}

// Plain function pointers fit the same templates as the std::function forms.
void tObjListC::ForEachProc(PlainRoutine routine) { ForAll(*this, false, routine); }
void tObjListC::ForEachBackwardProc(PlainRoutine routine) { ForAll(*this, true, routine); }
int32_t tObjListC::FirstThatProc(PlainTest test) { return VisitEntries(*this, false, test); }
int32_t tObjListC::LastThatProc(PlainTest test) { return VisitEntries(*this, true, test); }

void tObjListC::ForEachProcWith(PlainRoutineWith routine, int32_t value) {
  ForAll(*this, false, [&](tBaseC* e) { routine(e, value); });
}
void tObjListC::ForEachBackwardProcWith(PlainRoutineWith routine, int32_t value) {
  ForAll(*this, true, [&](tBaseC* e) { routine(e, value); });
}
int32_t tObjListC::FirstThatProcWith(PlainTestWith test, int32_t value) {
  return VisitEntries(*this, false, [&](tBaseC* e) { return test(e, value); });
}
int32_t tObjListC::LastThatProcWith(PlainTestWith test, int32_t value) {
  return VisitEntries(*this, true, [&](tBaseC* e) { return test(e, value); });
}

}  // namespace korvel::lists
