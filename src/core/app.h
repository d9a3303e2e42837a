// The application handle every command body takes first: the facilities of
// the machine it may use, and nothing else. The window, kelvara-invoke and the
// tests each build one; tests hand in fakes.
#pragma once

#include <string>

#include "core/background.h"
#include "platform/credential_store.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kelvara {

// The self-update endpoint and the minisign public key (base64 of the key
// file). The launcher takes them from its built-in configuration.
struct UpdaterSettings {
  std::string endpoint;
  std::string pubkey;
};

// What the event loop tells the run callback: it is ready (the window exists
// and set-up has run), or it is about to exit normally.
enum class RunEvent { Ready, Exit };

struct App {
  const platform::Paths& paths;
  platform::CredentialStore& credentials;
  platform::EventSink& events;
  platform::ProcessLauncher& processes;
  platform::FolderOpener& folders;
  platform::AppControl& control;
  BackgroundThreads& background;
  UpdaterSettings updater;
};

}  // namespace kelvara
