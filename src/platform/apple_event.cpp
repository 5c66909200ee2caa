#include "platform/apple_event.h"

#include "platform/application.h"

namespace platform {

std::optional<std::string> AppleEvent::StringParameter(FourCharCode keyword) const {
  auto found = parameters.find(keyword);
  if (found == parameters.end()) return std::nullopt;
  return found->second;
}

AppleEventManager& AppleEventManager::Shared() {
  // Never destroyed: events may still be queued for the main thread while the process exits.
  static AppleEventManager* const manager = new AppleEventManager();
  return *manager;
}

void AppleEventManager::SetEventHandler(FourCharCode event_class, FourCharCode event_id,
                                        AppleEventHandler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  handlers_[{event_class, event_id}] = std::move(handler);
}

void AppleEventManager::Dispatch(AppleEvent event) {
  PostToMainThread([this, event = std::move(event)] { Deliver(event); });
}

void AppleEventManager::Deliver(const AppleEvent& event) {
  AppleEventHandler handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = handlers_.find({event.event_class, event.event_id});
    if (found == handlers_.end()) return;
    handler = found->second;
  }
  AppleEvent reply;
  handler(event, &reply);
}

}  // namespace platform
