// The object lists: tOrigListC, a growable array of object references with
// index-tested access, and tObjListC, which adds optional ownership, optional
// sorted insertion and the visiting operations.
//
// Ownership: a tObjListC with OwnsObjects true owns every object it lists.
// Delete, shrinking with SetCount, Clear and destruction free the objects
// concerned (through their virtual destructors), the last first. Put, Move
// and Exchange never free anything. With OwnsObjects false, and always in a
// plain tOrigListC, the lists only hold references.
//
// Errors: an index, count or capacity outside its range raises EListError
// before anything changes; the list is left as it was. The message ends with
// the list's class name, e.g. "...\r\nList class: tObjListC".
//
// Not safe for use by several threads.
#ifndef KORVEL_LISTS_OBJ_LIST_H_
#define KORVEL_LISTS_OBJ_LIST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lists/base.h"
#include "platform/error.h"

namespace korvel::lists {

class EListError : public Error {
 public:
  using Error::Error;
};

// The fixed text of the list error, before its last line "List class: NAME".
extern const char kListErrorText[];

class tOrigListC : public tBaseC {
 public:
  // The most entries a list can hold.
  static constexpr int32_t kMaxListSize = 134217727;

  tOrigListC() = default;
  // Clears the list (a plain tOrigListC frees nothing).
  ~tOrigListC() override;

  const char* ClassName() const override { return "tOrigListC"; }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

  // Raises EListError naming ClassName(). Never returns.
  [[noreturn]] virtual void ListError() const;

  // Enlarges Capacity by one step: by a quarter above 64 entries, by 16
  // above 8, else by 4 (0, 4, 8, 12, 28, 44, 60, 76, 95, 118, ...). Raises
  // EListError when the new capacity would pass kMaxListSize, and
  // std::bad_alloc when the storage cannot be had; the list is then unchanged.
  virtual void Grow();

  // Appends item (null is allowed); yields its index. Grows first when full.
  virtual int32_t Add(tBaseC* item);

  // SetCount(0) (which frees owned objects, last first), then SetCapacity(0).
  virtual void Clear();

  // Removes the entry at index (0 to Count-1); the entries after it move down
  // by one. tOrigListC never frees the object.
  virtual void Delete(int32_t index);

  // Swaps two entries; both indexes 0 to Count-1.
  virtual void Exchange(int32_t index1, int32_t index2);

  // Inserts item before index (0 to Count; Count appends).
  virtual void Insert(int32_t index, tBaseC* item);

  // Moves the entry at cur_index to new_index (both 0 to Count-1) through
  // the virtual Delete and Insert with the entry set to null on the way, so
  // that an owning list frees nothing. Equal indexes do nothing at all.
  virtual void Move(int32_t cur_index, int32_t new_index);

  // Grows when Count equals Capacity; yields the list.
  tOrigListC& Expand();

  // The entry at index (0 to Count-1).
  tBaseC* Get(int32_t index) const;

  // Overwrites the entry at index (0 to Count-1); the old object is never
  // freed, even by an owning list.
  void Put(int32_t index, tBaseC* item);

  // The index of the first entry that is item itself (by identity), or -1.
  int32_t IndexOf(const tBaseC* item) const;

  // Resizes the storage to new_capacity entries (Count to kMaxListSize).
  void SetCapacity(int32_t new_capacity);

  // Sets Count (0 to kMaxListSize), growing the storage as needed. New
  // entries are null; entries beyond the new count are removed with the
  // virtual Delete from the last down, so an owning list frees them.
  void SetCount(int32_t new_count);

 protected:
  tBaseC* MakeEmpty() const override { return new tOrigListC; }

 private:
  std::vector<tBaseC*> items_;  // size() is the capacity
  int32_t count_ = 0;
};

// The routines of the visiting operations. A bound routine carries the object
// it belongs to (a lambda or std::bind over a member); a plain routine stands
// alone. The "With" forms take a 32-bit value that the operation passes on
// unchanged.
using BoundRoutine = std::function<void(tBaseC* entry)>;
using BoundTest = std::function<bool(tBaseC* entry)>;
using BoundRoutineWith = std::function<void(tBaseC* entry, int32_t value)>;
using BoundTestWith = std::function<bool(tBaseC* entry, int32_t value)>;
using PlainRoutine = void (*)(tBaseC* entry);
using PlainTest = bool (*)(tBaseC* entry);
using PlainRoutineWith = void (*)(tBaseC* entry, int32_t value);
using PlainTestWith = bool (*)(tBaseC* entry, int32_t value);

class tObjListC : public tOrigListC {
 public:
  // An empty list. A subclass constructs with the same two arguments.
  tObjListC(bool sorted, bool owns_objects) : Sorted(sorted), OwnsObjects(owns_objects) {}
  // Clears the list: an owning list frees its objects, the last first.
  ~tObjListC() override;

  const char* ClassName() const override { return "tObjListC"; }

  // -1 when item1 sorts before item2, 0 when equal, 1 after. tObjListC
  // answers 0 for every pair; sorted subclasses redefine it.
  virtual int8_t Compare(const tBaseC* item1, const tBaseC* item2) const;

  // Bisection search of a sorted list (EListError when Sorted is false).
  // Found: true, index of the matching entry the search met. Not found:
  // false, index of the entry before which item belongs, or -1 when it
  // belongs after every entry (an empty list included).
  virtual bool Find(const tBaseC* item, int32_t& index) const;

  // Appends, or in a sorted list inserts where Find says (in front of an
  // equal entry). Yields the index, or -1 when the list cannot grow: the
  // error is absorbed, the item is not listed and not freed (the caller
  // still owns it).
  int32_t Add(tBaseC* item) override;

  // Removes the entry at index and, when OwnsObjects is true, frees its
  // object after the entry is gone. A bad index raises EListError and frees
  // nothing.
  void Delete(int32_t index) override;

  // The entry at index, or null when index is outside 0 to Count-1. Never
  // raises.
  tBaseC* GetItem(int32_t index) const noexcept;

  // Moves the entry at index of a sorted list to its proper place and yields
  // its new index; an unsorted list, or an entry already in place, yields
  // index unchanged. The object is never freed on the way.
  virtual int32_t Reposition(int32_t index);

  // The visiting operations. Each takes Count once when it starts and visits
  // the indexes in its direction, reading each entry with Get (so an entry
  // deleted under it raises EListError) and skipping null entries. The
  // FirstThat/LastThat kinds yield the index of the first entry, in their
  // direction, for which the routine answers true, or -1.
  virtual void ForEach(const BoundRoutine& routine);
  virtual void ForEachBackward(const BoundRoutine& routine);
  virtual int32_t FirstThat(const BoundTest& test);
  virtual int32_t LastThat(const BoundTest& test);
  virtual void ForEachWith(int32_t value, const BoundRoutineWith& routine);
  virtual void ForEachBackwardWith(int32_t value, const BoundRoutineWith& routine);
  virtual int32_t FirstThatWith(int32_t value, const BoundTestWith& test);
  virtual int32_t LastThatWith(int32_t value, const BoundTestWith& test);
  virtual void ForEachProc(PlainRoutine routine);
  virtual void ForEachBackwardProc(PlainRoutine routine);
  virtual int32_t FirstThatProc(PlainTest test);
  virtual int32_t LastThatProc(PlainTest test);
  virtual void ForEachProcWith(PlainRoutineWith routine, int32_t value);
  virtual void ForEachBackwardProcWith(PlainRoutineWith routine, int32_t value);
  virtual int32_t FirstThatProcWith(PlainTestWith test, int32_t value);
  virtual int32_t LastThatProcWith(PlainTestWith test, int32_t value);

  bool Sorted;       // Add inserts where Find says
  bool OwnsObjects;  // the list frees the objects it removes

 protected:
  // The zero state of a tObjListC: neither sorted nor owning.
  tBaseC* MakeEmpty() const override { return new tObjListC(false, false); }
};

}  // namespace korvel::lists

#endif  // KORVEL_LISTS_OBJ_LIST_H_
