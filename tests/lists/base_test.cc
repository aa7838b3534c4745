#include "lists/base.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "lists/obj_list.h"

namespace korvel::lists {
namespace {

struct Sent {
  uint32_t window;
  uint16_t message;
  uint32_t wparam;
  int32_t lparam;
};

// Records what Notify hands to the sending hook.
class Recorder : public tBaseC {
 public:
  std::vector<Sent> sent;

 protected:
  tBaseC* MakeEmpty() const override { return new Recorder; }
  void SendNotification(uint32_t window, uint16_t message, uint32_t wparam,
                        int32_t lparam) override {
    sent.push_back({window, message, wparam, lparam});
  }
};

// A subclass that does not redefine MakeEmpty.
class NoFactory : public tBaseC {};

TEST(BaseTest, NotifySendsOnlyWhenEnabledAndAWindowIsSet) {
  Recorder r;
  r.Notify(1, 2);  // zero state: nothing registered
  r.NotifyWindow = 77;
  r.Notify(1, 2);  // a window, but not enabled
  EXPECT_TRUE(r.sent.empty());

  r.SetNotifyTarget(-5, 0x400, 0);  // enabled, but no window
  EXPECT_TRUE(r.NotifyEnabled);
  r.Notify(1, 2);
  EXPECT_TRUE(r.sent.empty());

  r.SetNotifyTarget(0, 0x401, 99);
  r.Notify(65535, -7);
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].window, 99u);
  EXPECT_EQ(r.sent[0].message, 0x401);
  EXPECT_EQ(r.sent[0].wparam, 65535u);  // widened without sign
  EXPECT_EQ(r.sent[0].lparam, -7);
}

TEST(BaseTest, CopyNotifyTargetEnablesWhateverTheSourceSays) {
  tBaseC source;
  source.NotifyWindow = 12;
  source.NotifyMessage = 34;
  source.NotifyEnabled = false;
  Recorder r;
  r.CopyNotifyTarget(source);
  EXPECT_EQ(r.NotifyWindow, 12u);
  EXPECT_EQ(r.NotifyMessage, 34);
  EXPECT_TRUE(r.NotifyEnabled);
}

TEST(BaseTest, CloneIsAZeroStateObjectOfTheSameClass) {
  Recorder r;
  r.SetNotifyTarget(0, 5, 6);
  std::unique_ptr<tBaseC> copy = r.Clone();
  EXPECT_EQ(typeid(*copy), typeid(Recorder));
  // Assign copies nothing in the base: the clone keeps its zero state.
  EXPECT_EQ(copy->NotifyWindow, 0u);
  EXPECT_FALSE(copy->NotifyEnabled);
  EXPECT_TRUE(copy->Verify());
}

TEST(BaseTest, CloneOfAClassWithoutFactoryFailsWithEmptyMessage) {
  NoFactory n;
  try {
    n.Clone();
    FAIL() << "no ECloneFailed";
  } catch (const ECloneFailed& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

}  // namespace
}  // namespace korvel::lists
