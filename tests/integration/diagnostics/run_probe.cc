// A stand-in launcher for tests: runs the set-up hook on the real Linux data
// root (XDG_DATA_HOME), prints "READY", then waits to be killed ("wait"),
// exits the ordinary way ("exit"), has a worker thread fail ("panic"), or
// lets an exception escape a plain thread ("escape"), which ends the process
// through the terminate handler as it would end kelvara-launcher.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/panic.h"
#include "diagnostics/lifecycle.h"
#include "platform/linux/linux_platform.h"
#include "shell/launcher.h"
#include "tests/support/fake_app.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kelvara::install_terminate_handler();
  auto paths = kelvara::platform::linux_impl::make_paths("game.kelvara.launcher");
  kelvara::testing::FakeApp fake;
  kelvara::App app{*paths,       fake.credentials, fake.events,     fake.processes,
                   fake.folders, fake.control,     fake.background, {}};
  if (auto ready = kelvara::setup_launcher(app); !ready) {
    std::printf("SETUP FAILED %s\n", ready.error().c_str());
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  if (std::strcmp(argv[1], "panic") == 0) {
    app.background.start([] { throw std::runtime_error("worker failed"); });
    app.background.join_all();
  } else if (std::strcmp(argv[1], "escape") == 0) {
    std::thread([] { throw std::runtime_error("escaped the thread"); }).join();
    return 4;
  } else if (std::strcmp(argv[1], "wait") == 0) {
    ::sleep(30);  // the test kills it long before
    return 3;
  }
  kelvara::on_run_event(app, kelvara::RunEvent::Exit);
  return 0;
}
