/*
 * Tests the object lists: range checks that raise EListError and leave the list as it was, which
 * operations free owned objects and in what order, capacity growth, sorted insertion through
 * Compare and Find, Reposition, Clone and the sixteen visiting operations. Item appends its id to
 * a shared vector when destroyed, so each test can see exactly which owned objects a list freed
 * and in what order. Ids reads a list back as ids, so one comparison checks both order and
 * content. The ThreeItems fixture gives most tests an owning, unsorted list of items 1, 2 and 3.
 */
#include "lists/obj_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace korvel::lists {
namespace {

// An object that logs its id to `freed` when it is destroyed.
class Item : public tBaseC {
 public:
  // With a null `freed`, destruction logs nothing; tests use this for stack items that the list
  // must never free.
  Item(int item_id, std::vector<int>* freed) : id(item_id), freed_(freed) {}
  ~Item() override {
    if (freed_ != nullptr) freed_->push_back(id);
  }
  int id;

 private:
  std::vector<int>* freed_;
};

// The cast is unchecked, so call this only on non-null entries that really are Items.
int IdOf(const tBaseC* p) { return static_cast<const Item*>(p)->id; }

// A null entry reads as 0, so after SetCount(5) on 1, 2, 3 the result is 1, 2, 3, 0, 0 and shows
// the two added nulls.
std::vector<int> Ids(const tOrigListC& list) {
  std::vector<int> ids;
  for (int32_t i = 0; i < list.Count(); ++i) {
    tBaseC* p = list.Get(i);
    ids.push_back(p == nullptr ? 0 : IdOf(p));
  }
  return ids;
}

// A list sorted by id.
class IdList : public tObjListC {
 public:
  IdList(bool sorted, bool owns) : tObjListC(sorted, owns) {}
  const char* ClassName() const override { return "IdList"; }
  // Gives -1, 0 or 1 by id; a sorted list uses it to place entries in Add and to search in Find.
  int8_t Compare(const tBaseC* a, const tBaseC* b) const override {
    return IdOf(a) < IdOf(b) ? -1 : IdOf(a) > IdOf(b) ? 1 : 0;
  }

 protected:
  // Clone builds its copy from this, so a clone of a sorted, owning IdList comes out unsorted and
  // not owning.
  tBaseC* MakeEmpty() const override { return new IdList(false, false); }
};

// A list whose storage cannot grow.
class FullList : public tObjListC {
 public:
  FullList() : tObjListC(false, true) {}
  // Every growth attempt fails, which lets the Add test check that a failed growth returns -1
  // instead of raising.
  void Grow() override { throw std::bad_alloc(); }
};

// Builds the exact EListError text: kListErrorText, a CRLF, then "List class: " and the name the
// list reports.
std::string ListErrorFor(const char* class_name) {
  return std::string(kListErrorText) + "\r\nList class: " + class_name;
}

// A list of three owned items 1, 2, 3 whose frees go to `freed`.
class ThreeItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list owns these items, so they are freed when the fixture ends unless a test deletes
    // them first.
    for (int id : {1, 2, 3}) list.Add(new Item(id, &freed));
  }
  std::vector<int> freed;
  tObjListC list{false, true};
};

// All cases run against the same list, so the checks after each one prove that a refused call
// changed neither the entries nor the capacity and freed nothing. Insert at Count is allowed, so
// the boundary case is Count+1. SetCapacity(2) is refused because it is below the count of 3. Find
// on an unsorted list is refused as well.
TEST_F(ThreeItems, OutOfRangeRaisesListErrorAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(tObjListC&)> op;
  };
  const Case cases[] = {
      {"Get(-1)", [](tObjListC& l) { l.Get(-1); }},
      {"Get(Count)", [](tObjListC& l) { l.Get(3); }},
      {"Put(Count)", [](tObjListC& l) { l.Put(3, nullptr); }},
      {"Insert(Count+1)", [](tObjListC& l) { l.Insert(4, nullptr); }},
      {"Insert(-1)", [](tObjListC& l) { l.Insert(-1, nullptr); }},
      {"Delete(-1)", [](tObjListC& l) { l.Delete(-1); }},
      {"Delete(Count)", [](tObjListC& l) { l.Delete(3); }},
      {"Exchange(0,Count)", [](tObjListC& l) { l.Exchange(0, 3); }},
      {"Exchange(-1,0)", [](tObjListC& l) { l.Exchange(-1, 0); }},
      {"Move(0,Count)", [](tObjListC& l) { l.Move(0, 3); }},
      {"Move(Count,0)", [](tObjListC& l) { l.Move(3, 0); }},
      {"SetCount(-1)", [](tObjListC& l) { l.SetCount(-1); }},
      {"SetCount(max+1)", [](tObjListC& l) { l.SetCount(tOrigListC::kMaxListSize + 1); }},
      {"SetCapacity(Count-1)", [](tObjListC& l) { l.SetCapacity(2); }},
      {"SetCapacity(max+1)", [](tObjListC& l) { l.SetCapacity(tOrigListC::kMaxListSize + 1); }},
      {"Find unsorted", [](tObjListC& l) {
         int32_t index;
         l.Find(l.Get(0), index);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each call so that any growth or shrinking by a refused call is caught.
    int32_t capacity = list.Capacity();
    try {
      c.op(list);
      ADD_FAILURE() << "no EListError";
    } catch (const EListError& e) {
      // The message names the list's own class, which is tObjListC here.
      EXPECT_EQ(e.what(), ListErrorFor("tObjListC"));
    }
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Capacity(), capacity);
    EXPECT_TRUE(freed.empty());
  }
}

// ClassName is virtual, so the message names "tOrigListC" for the plain list and "IdList" for the
// subclass.
TEST(ObjListTest, ListErrorNamesTheListsOwnClass) {
  tOrigListC plain;
  IdList sorted(true, false);
  for (const tOrigListC* list : {static_cast<const tOrigListC*>(&plain),
                                 static_cast<const tOrigListC*>(&sorted)}) {
    try {
      list->Get(0);
      ADD_FAILURE() << "no EListError";
    } catch (const EListError& e) {
      EXPECT_EQ(e.what(), ListErrorFor(list->ClassName()));
    }
  }
}

// Unlike Get, GetItem gives null outside the list instead of raising.
TEST_F(ThreeItems, GetItemOutsideTheListYieldsNull) {
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(IdOf(list.GetItem(2)), 3);
}

// Inserting at 3 (the count) appends and inserting at 0 prepends, giving 5, 1, 2, 3, 4.
TEST_F(ThreeItems, InsertAtCountAppends) {
  list.Insert(3, new Item(4, &freed));
  list.Insert(0, new Item(5, &freed));
  EXPECT_EQ(Ids(list), (std::vector<int>{5, 1, 2, 3, 4}));
}

TEST_F(ThreeItems, DeleteMovesTheRestDownAndFreesTheOwnedObject) {
  list.Delete(0);
  EXPECT_EQ(Ids(list), (std::vector<int>{2, 3}));
  EXPECT_EQ(freed, (std::vector<int>{1}));
}

// Entries 7, 8 and 9 are freed as 9, 8, 7, from the end toward the start.
TEST_F(ThreeItems, DestroyingAnOwningListFreesTheLastFirst) {
  auto owner = std::make_unique<tObjListC>(false, true);
  for (int id : {7, 8, 9}) owner->Add(new Item(id, &freed));
  owner.reset();
  EXPECT_EQ(freed, (std::vector<int>{9, 8, 7}));
}

// Shrinking from 5 to 1 frees indexes 4 down to 1, and only 3 and 2 are logged because the nulls
// free nothing. Clear then frees 1 and also releases the storage.
TEST_F(ThreeItems, ShrinkingFreesTheLastFirstAndGrowingAddsNulls) {
  list.SetCount(5);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 0, 0}));
  list.SetCount(1);
  EXPECT_EQ(freed, (std::vector<int>{3, 2}));  // the two nulls free nothing
  list.Clear();
  EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.Capacity(), 0);
}

// The list does not free the object that Put replaces. Handing `old` back lets the fixture free it
// and keeps the list from freeing the stack item `keep`.
TEST_F(ThreeItems, PutOverwritesWithoutFreeing) {
  Item keep(9, nullptr);
  tBaseC* old = list.Get(1);
  list.Put(1, &keep);
  EXPECT_TRUE(freed.empty());
  list.Put(1, old);  // hand it back so that the list frees it
}

// Move(0, 2) takes the entry at 0 and puts it at 2, so 1, 2, 3 becomes 2, 3, 1. Move(2, 0)
// reverses that.
TEST_F(ThreeItems, MoveAndExchangeFreeNothing) {
  list.Move(0, 2);
  EXPECT_EQ(Ids(list), (std::vector<int>{2, 3, 1}));
  list.Move(2, 0);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
  list.Exchange(0, 2);
  EXPECT_EQ(Ids(list), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(freed.empty());
}

// The steps match a growth of 4 while capacity is at most 8, 16 while it is at most 64, and a
// quarter after that. For example, 8 grows to 12, 12 to 28, 60 to 76, 76 to 95 (76/4 = 19) and 95
// to 118 (95/4 = 23).
TEST(ObjListTest, CapacityGrowsByTheSteps) {
  // After adding the n-th entry to a new list, the capacity is:
  const std::pair<int, int32_t> steps[] = {{1, 4},   {4, 4},   {5, 8},   {9, 12},  {13, 28},
                                           {29, 44}, {45, 60}, {61, 76}, {77, 95}, {96, 118}};
  tOrigListC list;
  int added = 0;
  for (auto [n, capacity] : steps) {
    while (added < n) list.Add(nullptr), ++added;
    EXPECT_EQ(list.Capacity(), capacity) << "after " << n << " entries";
  }
}

// The list would own the item, yet the item is not freed: the failed Add took no ownership and
// left the count at 0.
TEST(ObjListTest, AddThatCannotGrowYieldsMinusOneAndKeepsTheItemAlive) {
  std::vector<int> freed;
  FullList list;
  Item item(1, &freed);
  EXPECT_EQ(list.Add(&item), -1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(freed.empty());
}

// On a miss, Find gives the insertion index, or -1 when the entry belongs after every entry. This
// holds for the empty list, for probe 10 after 9, and gives 2 for probe 4 in 1, 3, 5, 9.
TEST(ObjListTest, SortedAddFindAndReposition) {
  std::vector<int> freed;
  IdList list(true, true);
  int32_t index = 99;
  EXPECT_FALSE(list.Find(nullptr, index));  // empty: belongs after all
  EXPECT_EQ(index, -1);

  for (int id : {5, 1, 3, 9}) list.Add(new Item(id, &freed));
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 5, 9}));

  Item probe(4, nullptr);
  EXPECT_FALSE(list.Find(&probe, index));
  EXPECT_EQ(index, 2);  // before 5
  Item big(10, nullptr);
  EXPECT_FALSE(list.Find(&big, index));
  EXPECT_EQ(index, -1);

  // An equal item goes in front of the equal entry the search met.
  auto* second3 = new Item(3, &freed);
  // An equal key is inserted at the index Find met, which is 1, in front of the existing 3.
  EXPECT_EQ(list.Add(second3), 1);
  EXPECT_EQ(list.Get(1), second3);

  // Reposition moves an entry whose key changed, freeing nothing.
  static_cast<Item*>(list.Get(0))->id = 7;  // 7, 3, 3, 5, 9
  // After the key at 0 changes to 7, Reposition moves the entry to its sorted index and returns
  // it. Here that is 3, in 3, 3, 5, 7, 9.
  EXPECT_EQ(list.Reposition(0), 3);
  EXPECT_EQ(Ids(list), (std::vector<int>{3, 3, 5, 7, 9}));
  EXPECT_EQ(list.Reposition(4), 4);  // already in place
  EXPECT_TRUE(freed.empty());
  EXPECT_TRUE(list.OwnsObjects);
}

// Clone gives an object of the source's dynamic class that has no entries and is neither sorted
// nor owning, whatever the source's settings were.
TEST_F(ThreeItems, CloneOfAListIsEmptyUnsortedAndNotOwning) {
  IdList sorted(true, true);
  sorted.Add(new Item(4, &freed));
  for (const tObjListC* source : {static_cast<const tObjListC*>(&list),
                                  static_cast<const tObjListC*>(&sorted)}) {
    std::unique_ptr<tBaseC> copy = source->Clone();
    ASSERT_EQ(typeid(*copy), typeid(*source));
    auto& l = static_cast<tObjListC&>(*copy);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_FALSE(l.Sorted);
    EXPECT_FALSE(l.OwnsObjects);
  }
}

// ---- visiting

std::vector<std::string>* g_visits = nullptr;

// Writes through g_visits, which must be set before any visit runs.
void Log(tBaseC* e, const std::string& extra = "") {
  g_visits->push_back(std::to_string(IdOf(e)) + extra);
}
// These plain functions exercise the Proc variants, which take function pointers instead of
// lambdas.
void PlainVisit(tBaseC* e) { Log(e); }
bool PlainAtLeast2(tBaseC* e) { Log(e); return IdOf(e) >= 2; }
void PlainVisitWith(tBaseC* e, int32_t v) { Log(e, "/" + std::to_string(v)); }
bool PlainAtLeast2With(tBaseC* e, int32_t v) { Log(e, "/" + std::to_string(v)); return IdOf(e) >= 2; }

// The null at index 1 is skipped by every visit, so entry 2 is at index 2 and FirstThat returns 2.
// LastThat stops at index 3 after one visit. The With variants take the value first, while the
// ProcWith variants take it after the function.
TEST(ObjListTest, VisitingOperationsKeepDirectionValueAndSkipNulls) {
  std::vector<int> freed;
  tObjListC list(false, true);
  list.Add(new Item(1, &freed));
  list.Add(nullptr);
  list.Add(new Item(2, &freed));
  list.Add(new Item(3, &freed));

  std::vector<std::string> visits;
  g_visits = &visits;
  auto visit = [](tBaseC* e) { Log(e); };
  auto at_least_2 = [](tBaseC* e) { Log(e); return IdOf(e) >= 2; };
  auto visit_with = [](tBaseC* e, int32_t v) { Log(e, "/" + std::to_string(v)); };
  auto at_least_2_with = [](tBaseC* e, int32_t v) {
    Log(e, "/" + std::to_string(v));
    return IdOf(e) >= 2;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    // -2 cannot be an index or the -1 of "no match", so it marks operations that return nothing.
    std::function<int32_t()> run;  // -2 for operations that yield nothing
    int32_t result;
    V visited;
  };
  const Case cases[] = {
      {"ForEach", [&] { list.ForEach(visit); return -2; }, -2, {"1", "2", "3"}},
      {"ForEachBackward", [&] { list.ForEachBackward(visit); return -2; }, -2, {"3", "2", "1"}},
      {"FirstThat", [&] { return list.FirstThat(at_least_2); }, 2, {"1", "2"}},
      {"LastThat", [&] { return list.LastThat(at_least_2); }, 3, {"3"}},
      {"ForEachWith", [&] { list.ForEachWith(7, visit_with); return -2; }, -2,
       {"1/7", "2/7", "3/7"}},
      {"ForEachBackwardWith", [&] { list.ForEachBackwardWith(7, visit_with); return -2; }, -2,
       {"3/7", "2/7", "1/7"}},
      {"FirstThatWith", [&] { return list.FirstThatWith(7, at_least_2_with); }, 2,
       {"1/7", "2/7"}},
      {"LastThatWith", [&] { return list.LastThatWith(7, at_least_2_with); }, 3, {"3/7"}},
      {"ForEachProc", [&] { list.ForEachProc(PlainVisit); return -2; }, -2, {"1", "2", "3"}},
      {"ForEachBackwardProc", [&] { list.ForEachBackwardProc(PlainVisit); return -2; }, -2,
       {"3", "2", "1"}},
      {"FirstThatProc", [&] { return list.FirstThatProc(PlainAtLeast2); }, 2, {"1", "2"}},
      {"LastThatProc", [&] { return list.LastThatProc(PlainAtLeast2); }, 3, {"3"}},
      {"ForEachProcWith", [&] { list.ForEachProcWith(PlainVisitWith, -1); return -2; }, -2,
       {"1/-1", "2/-1", "3/-1"}},
      {"ForEachBackwardProcWith",
       [&] { list.ForEachBackwardProcWith(PlainVisitWith, -1); return -2; }, -2,
       {"3/-1", "2/-1", "1/-1"}},
      {"FirstThatProcWith", [&] { return list.FirstThatProcWith(PlainAtLeast2With, -1); }, 2,
       {"1/-1", "2/-1"}},
      {"LastThatProcWith", [&] { return list.LastThatProcWith(PlainAtLeast2With, -1); }, 3,
       {"3/-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that each case's expected visits stand alone.
    visits.clear();
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(visits, c.visited);
  }
  visits.clear();
  // When no entry matches, the search returns -1.
  EXPECT_EQ(list.FirstThat([](tBaseC*) { return false; }), -1);
  EXPECT_EQ(list.LastThatProc([](tBaseC*) { return false; }), -1);
  // Cleared so that any later Log call fails at once instead of writing into this test's vector.
  g_visits = nullptr;
}

// Going forward, deleting 1 shifts 3 into index 1, which is visited next. The walk then reaches
// index 2 of a one-entry list and Get raises. Going backward, each deletion only shifts entries
// already visited, so 5, 4 and 2 all go.
TEST_F(ThreeItems, VisitThatDeletesItsEntry) {
  std::vector<int> seen;
  auto delete_it = [&](tBaseC* e) {
    seen.push_back(IdOf(e));
    list.Delete(list.IndexOf(e));
  };
  // First to last: 1 is deleted, 3 slides to index 1, index 2 is gone.
  EXPECT_THROW(list.ForEach(delete_it), EListError);
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  EXPECT_EQ(Ids(list), (std::vector<int>{2}));

  list.Add(new Item(4, &freed));
  list.Add(new Item(5, &freed));
  seen.clear();
  list.ForEachBackward(delete_it);
  EXPECT_EQ(seen, (std::vector<int>{5, 4, 2}));
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace korvel::lists
