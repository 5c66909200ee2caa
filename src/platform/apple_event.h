// The Apple event manager: how the operating system's requests (such as "open this URL") reach
// a running application. A handler is registered for an (event class, event ID) pair; an event
// handed to Dispatch from any thread is delivered to that handler on the main thread while the
// application's loop runs. Here the events come from tests and tools that post them; on macOS
// they come from the system.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// A four-character code as the 32-bit value the event manager uses: the first character in the
// highest byte, so "GURL" is 0x4755524C.
using FourCharCode = uint32_t;

constexpr FourCharCode MakeFourCharCode(const char (&code)[5]) {
  return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

// One event: its class and ID, and its parameters by keyword. A parameter can be missing (no
// entry), or present without a text value (an entry holding nullopt), or hold a text.
struct AppleEvent {
  FourCharCode event_class = 0;
  FourCharCode event_id = 0;
  std::map<FourCharCode, std::optional<std::string>> parameters;

  // The text value of the parameter with this keyword; nullopt when the parameter is missing or
  // holds no text.
  [[nodiscard]] std::optional<std::string> StringParameter(FourCharCode keyword) const;
};

// Handlers receive the event and a reply event that they may fill; the reply goes nowhere here.
using AppleEventHandler = std::function<void(const AppleEvent& event, AppleEvent* reply)>;

class AppleEventManager {
 public:
  // The process-wide manager; created on first use, never destroyed. Any thread.
  static AppleEventManager& Shared();

  // Registers handler for the pair, replacing an earlier one. Any thread; the handler runs on
  // the main thread only.
  void SetEventHandler(FourCharCode event_class, FourCharCode event_id, AppleEventHandler handler);

  // Queues the event for the main thread, where the handler registered for its pair at delivery
  // time is called when the application's loop gets to it; an event without a handler is
  // dropped. Any thread, the main thread included; returns at once. The manager's lock is never
  // held while a handler runs, so a handler may take locks of its own and register handlers.
  void Dispatch(AppleEvent event);

  AppleEventManager(const AppleEventManager&) = delete;
  AppleEventManager& operator=(const AppleEventManager&) = delete;

 private:
  AppleEventManager() = default;
  void Deliver(const AppleEvent& event);

  std::mutex lock_;  // guards handlers_
  std::map<std::pair<FourCharCode, FourCharCode>, AppleEventHandler> handlers_;
};

}  // namespace platform
