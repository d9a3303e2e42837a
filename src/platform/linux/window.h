// The GTK 3 + WebKitGTK desktop shell: the window "main" on the embedded
// page, served from a custom scheme; the page bridge (window.kelvara);
// events to the page; the event loop on the main thread. No GTK or WebKit
// header leaks out of this file's implementation.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "context/app_context.h"
#include "platform/linux/child_environment.h"
#include "shell/launcher.h"

namespace kelvara::platform::linux_impl {

// Initialises GTK; fails when there is no display. The context must outlive
// the shell. Settings meant for the web process alone go into its
// environment through `environment`, before GTK starts any thread.
std::expected<std::unique_ptr<WebViewShell>, std::string> make_gtk_shell(
    const AppContext& context, ChildEnvironment& environment);

// The address the window opens: the app's own origin.
inline constexpr const char* kAppScheme = "kelvara";
inline constexpr const char* kAppHost = "app";

}  // namespace kelvara::platform::linux_impl
