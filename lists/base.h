// tBaseC, the base object of Korvel's small class library, and ECloneFailed.
//
// A tBaseC can clone itself (a new object of its own class, in the zero state,
// given the source's state through Assign) and carries a notification target:
// a window handle, a message number and an enabled flag. Korvel has no window
// system to send to and nothing registers a target, so Notify keeps the
// enabled test and hands the message to SendNotification, a hook that does
// nothing unless a subclass redefines it.
//
// Every object starts with its fields zero, false or null.
#ifndef KORVEL_LISTS_BASE_H_
#define KORVEL_LISTS_BASE_H_

#include <cstdint>
#include <memory>

#include "platform/error.h"

namespace korvel::lists {

// Raised by Clone when no object of the source's class could be made. Its
// message is empty.
class ECloneFailed : public Error {
 public:
  ECloneFailed() : Error("") {}
};

class tBaseC {
 public:
  tBaseC() = default;
  virtual ~tBaseC() = default;
  tBaseC(const tBaseC&) = delete;
  tBaseC& operator=(const tBaseC&) = delete;

  // The class name, as the list error reports it ("tObjListC", ...). Every
  // class that may appear in such a message redefines it.
  virtual const char* ClassName() const { return "tBaseC"; }

  // A new object of this object's own class in its zero state, given this
  // object's state through Assign. The caller owns the result. Throws
  // ECloneFailed when MakeEmpty gives no object, or gives one of another
  // class (a subclass that does not redefine MakeEmpty cannot be cloned).
  virtual std::unique_ptr<tBaseC> Clone() const;

  // Copies state from source. Does nothing in tBaseC and in the lists.
  virtual void Assign(const tBaseC& source);

  // When NotifyEnabled is true and NotifyWindow is not 0, passes NotifyMessage
  // with WParam (widened without sign) and LParam to SendNotification.
  virtual void Notify(uint16_t WParam, int32_t LParam);

  // A yes/no query for subclasses; true in tBaseC.
  virtual bool Verify() const { return true; }

  // Stores window and message as the target and enables notification. The
  // first value is not used.
  virtual void SetNotifyTarget(int32_t unused, uint16_t message, uint32_t window);

  // Copies source's window and message and enables notification, whatever
  // source's own flag says.
  virtual void CopyNotifyTarget(const tBaseC& source);

  // Does nothing.
  virtual void EmptyHook() {}

  uint32_t NotifyWindow = 0;   // 0 when there is no target
  uint16_t NotifyMessage = 0;
  bool NotifyEnabled = false;

 protected:
  // A new object of exactly this object's class in its zero state, or null
  // when none can be made. Each class that supports Clone redefines it.
  virtual tBaseC* MakeEmpty() const { return new tBaseC; }

  // Delivers a notification. Nothing in Korvel registers a target, so the
  // base does nothing; a subclass that talks to a window system sends here.
  virtual void SendNotification(uint32_t window, uint16_t message, uint32_t wparam,
                                int32_t lparam);
};

}  // namespace korvel::lists

#endif  // KORVEL_LISTS_BASE_H_
