// Drives the real GTK window and web view on a probe page: the policy
// refuses inline script and style, the page's own script runs, commands and
// their rejections cross the bridge, events reach listeners, and navigation
// away from the app's origin is refused; a restart request ends the loop. Prints what it saw; exit
// 0 when every check holds.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "platform/linux/window.h"

namespace kelvara {
const EmbeddedAssetSet& probe_asset_set();
}

namespace {

bool check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

}  // namespace

int main() {
  ::alarm(25);  // never hangs, whatever the web view does
  const kelvara::AppContext context = kelvara::build_app_context(kelvara::probe_asset_set());
  kelvara::platform::linux_impl::ChildEnvironment child_environment;
  auto shell = kelvara::platform::linux_impl::make_gtk_shell(context, child_environment);
  if (!shell) {
    std::printf("FAIL no shell: %s\n", shell.error().c_str());
    return 1;
  }
  kelvara::WebViewShell& window = **shell;
  bool inline_ran = false;
  nlohmann::json results;
  kelvara::WebViewShell::Handlers handlers;
  handlers.on_ready = [] {};
  handlers.on_invoke = [&](kelvara::Invocation call) {
    if (call.command == "inline_script_ran") {
      inline_ran = true;
    } else if (call.command == "echo") {
      call.respond(call.args ? (*call.args)["value"].dump() : "null");
    } else if (call.command == "emit_event") {
      window.events().emit("probe-event", R"({"n":1,"text":"ü \" </script>"})");
      call.respond("null");
    } else if (call.command == "probe_done") {
      results = call.args.value_or(nullptr);
      // A restart ends the loop the ordinary way; the answer is dropped.
      window.control().request_restart();
      call.respond("null");
    } else {
      return false;
    }
    return true;
  };
  const int code = window.run(std::move(handlers));
  std::printf("page saw: %s\n", results.dump().c_str());
  bool ok = check(code == 0 && window.restart_requested(), "restart request ended the loop");
  ok &= check(!inline_ran, "inline script refused");
  ok &= check(results.value("scriptRan", false), "page script ran");
  ok &= check(results.value("version", "") == "0.2.6", "command answered");
  ok &= check(results.value("rejectionType", "") == "string" &&
                  results.value("rejection", "") == "command no_such_command not found",
              "unknown command rejected with a plain string");
  ok &= check(results.value("bridgeKeys", "") == "invoke,listen",
              "bridge has invoke and listen only");
  ok &= check(results.value("inlineStyleColor", "") != "rgb(255, 0, 0)", "inline style refused");
  ok &= check(results.value("missingFile", "") == "refused", "missing file is not served");
  ok &= check(results.contains("event") && results["event"].value("text", "") == "ü \" </script>",
              "event payload reached the listener");
  ok &= check(results.value("stillHome", "").starts_with("kelvara://app/"),
              "navigation away refused");
  return ok ? 0 : 1;
}
