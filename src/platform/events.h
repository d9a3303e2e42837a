// Events from the native side to the page ("download-progress"), and the
// application's own control (exit for a restart).
#pragma once

#include <string>
#include <string_view>

namespace kelvara::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivered in the order emitted. Failures to deliver are ignored.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Ends the event loop the ordinary way (the exit event runs), then starts the
  // launcher executable anew. Returns; the caller must not answer the page.
  virtual void request_restart() = 0;
};

}  // namespace kelvara::platform
