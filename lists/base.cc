#include "lists/base.h"

#include <typeinfo>

namespace korvel::lists {

std::unique_ptr<tBaseC> tBaseC::Clone() const {
  std::unique_ptr<tBaseC> made(MakeEmpty());
  // A subclass that inherits MakeEmpty makes an object of its parent's
  // class; that is no clone, so it counts as no object made.
  if (made == nullptr) throw ECloneFailed();
  const tBaseC& object = *made;  // typeid of a plain reference: no call inside it
  if (typeid(object) != typeid(*this)) throw ECloneFailed();
  made->Assign(*this);
  return made;
}

void tBaseC::Assign(const tBaseC& /*source*/) {}

void tBaseC::Notify(uint16_t WParam, int32_t LParam) {
  if (NotifyEnabled && NotifyWindow != 0) {
    SendNotification(NotifyWindow, NotifyMessage, WParam, LParam);
  }
}

void tBaseC::SetNotifyTarget(int32_t /*unused*/, uint16_t message, uint32_t window) {
  NotifyWindow = window;
  NotifyMessage = message;
  NotifyEnabled = true;
}

void tBaseC::CopyNotifyTarget(const tBaseC& source) {
  NotifyWindow = source.NotifyWindow;
  NotifyMessage = source.NotifyMessage;
  NotifyEnabled = true;
}

void tBaseC::SendNotification(uint32_t /*window*/, uint16_t /*message*/, uint32_t /*wparam*/,
                              int32_t /*lparam*/) {}

}  // namespace korvel::lists
