// The command runtime and dispatch: sync commands in order on one thread,
// tasks on the pool, panics turned into join-failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "shell/dispatch.h"
#include "shell/runtime.h"
#include "tests/support/fake_app.h"
#include "tests/support/source_location_text.h"

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// Waits at most five seconds and then throws, so a runtime that hangs fails the test instead of
// blocking it. `get()` also rethrows anything stored in the future.
template <class T>
T wait_for(std::future<T>& future) {
  if (future.wait_for(5s) != std::future_status::ready) throw std::runtime_error("timed out");
  return future.get();
}

// The task blocks until the test releases it. Meanwhile a command must still run on a thread other
// than the test's, and the task's answer must not be ready yet.
TEST(Runtime, SlowTaskLeavesCommandsAnswering) {
  Runtime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<TaskOutcome> task_done;
  auto task_answer = task_done.get_future();
  runtime.spawn_task(
      [released]() -> TaskOutcome {
        // The five-second bound ends the task even if an earlier assertion stops the test before
        // it calls `release`.
        released.wait_for(5s);
        return "\"installed\"";
      },
      [&](TaskOutcome outcome) { task_done.set_value(std::move(outcome)); });

  std::promise<std::thread::id> ran;
  auto command_thread = ran.get_future();
  runtime.run_command([&] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(wait_for(command_thread), std::this_thread::get_id());
  // A zero timeout checks readiness without blocking.
  EXPECT_EQ(task_answer.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(*wait_for(task_answer), "\"installed\"");
}

// Twenty commands each sleep 1 ms. `fetch_add` returns the count before the increment, so a
// nonzero value means another command was still inside. `order` is written without a lock, which
// is only sound because the commands do not overlap.
TEST(Runtime, CommandsRunOneAtATimeInOrder) {
  Runtime runtime;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> all_done;
  for (int i = 0; i < 20; ++i) {
    runtime.run_command([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(1ms);
      order.push_back(i);
      running.fetch_sub(1);
      // Only the last command signals. Because commands run in order, every earlier one has
      // already finished by then.
      if (i == 19) all_done.set_value();
    });
  }
  auto done = all_done.get_future();
  wait_for(done);
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(Runtime, TwoTasksRunTogetherAndAnswerIndependently) {
  Runtime runtime;
  std::promise<void> first_started;
  std::promise<TaskOutcome> first, second;
  auto first_answer = first.get_future();
  auto second_answer = second.get_future();
  auto started = first_started.get_future().share();
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_task(
      [&first_started, released]() -> TaskOutcome {
        first_started.set_value();
        released.wait_for(5s);
        return "1";
      },
      [&](TaskOutcome o) { first.set_value(std::move(o)); });
  // The second task is spawned only after the first has started and blocked, so a single worker
  // thread could not answer it.
  started.wait_for(5s);
  // The second task answers while the first still runs: the pool grew.
  runtime.spawn_task(
      []() -> TaskOutcome { return std::unexpected("Обновление не установлено: x"); },
      [&](TaskOutcome o) { second.set_value(std::move(o)); });
  EXPECT_EQ(wait_for(second_answer).error(), "Обновление не установлено: x");
  release.set_value();
  EXPECT_EQ(*wait_for(first_answer), "1");
}

// Globals for the panic hook, which can run on pool threads. The counter is atomic, and the
// location list is guarded by its mutex.
std::atomic<int> g_hook_calls{0};
std::mutex g_locations_mutex;
std::vector<std::string> g_locations;
void counting_hook(const PanicInfo& info) {
  ++g_hook_calls;
  std::lock_guard lock(g_locations_mutex);
  g_locations.emplace_back(info.location);
}

using kelvara::testing::located_in;

// Counts recorded panic locations that `located_in` places in the given file.
std::size_t locations_in(std::string_view file) {
  std::lock_guard lock(g_locations_mutex);
  return std::ranges::count_if(g_locations,
                               [&](const std::string& l) { return located_in(l, file); });
}

// Three tasks fail in three ways: a std exception, `panic()`, and a thrown int. Tasks are numbered
// 1 to 3 in spawn order. The message is quoted with its quote and newline escaped. A thrown value
// that is not an exception has no message, so only "task 3 panicked" remains.
TEST(Runtime, PanickingTaskGivesJoinFailureText) {
  // The earlier hook is kept so it can be put back; the counters are cleared so that earlier tests
  // do not add to them.
  const PanicHook earlier = set_panic_hook(&counting_hook);
  g_hook_calls = 0;
  g_locations.clear();
  std::vector<std::string> answers;
  {
    // The runtime lives only inside this block, so it is gone before the earlier hook is restored
    // and the counts are read.
    Runtime runtime;
    std::promise<TaskOutcome> a, b, c;
    runtime.spawn_task([]() -> TaskOutcome { throw std::runtime_error("disk \"full\"\n"); },
                       [&](TaskOutcome o) { a.set_value(std::move(o)); });
    runtime.spawn_task([]() -> TaskOutcome { panic("manifest gone"); },
                       [&](TaskOutcome o) { b.set_value(std::move(o)); });
    runtime.spawn_task([]() -> TaskOutcome { throw 42; },
                       [&](TaskOutcome o) { c.set_value(std::move(o)); });
    for (auto* p : {&a, &b, &c}) {
      auto f = p->get_future();
      answers.push_back(wait_for(f).error());
    }
  }
  set_panic_hook(earlier);
  EXPECT_EQ(answers[0], "task 1 panicked with message \"disk \\\"full\\\"\\n\"");
  EXPECT_EQ(answers[1], "task 2 panicked with message \"manifest gone\"");
  EXPECT_EQ(answers[2], "task 3 panicked");
  // The hook ran once for each: panic() itself, and at the boundary for the others.
  EXPECT_EQ(g_hook_calls, 3);
  // An escaped exception is located at the boundary that caught it.
  EXPECT_EQ(locations_in("src/shell/runtime.cc"), 2u);
  // The one location in this file is where `panic("manifest gone")` was called, inside the second
  // task's lambda.
  EXPECT_EQ(locations_in("runtime_test.cc"), 1u);
}

TEST(Runtime, QuotedTextEscapesLikeADebugString) {
  EXPECT_EQ(quoted_text("a\\b\t\r\x01\x7f'é"), "\"a\\\\b\\t\\r\\u{1}\\u{7f}'é\"");
}

// Dispatch through the real table.
CommandOutcome dispatch_and_wait(App& app, Runtime& runtime, std::string command,
                                 std::optional<nlohmann::json> args, bool* handled) {
  // Dispatches through the real table and waits on the callback's promise. When no row matches,
  // the callback never fires, so the function returns at once instead of waiting five seconds.
  std::promise<CommandOutcome> answer;
  auto future = answer.get_future();
  *handled = dispatch_command(
      app, runtime,
      Invocation{std::move(command), std::move(args),
                 [&answer](CommandOutcome outcome) { answer.set_value(std::move(outcome)); }});
  if (!*handled) return std::unexpected("not handled");
  return wait_for(future);
}

// `launcher_version` ignores its arguments: an empty object, unrelated keys, JSON null and raw
// bytes (nullopt) all give the version as a JSON string. A name that differs only in case is not
// handled at all.
TEST(Dispatch, LauncherVersionWhateverTheArguments) {
  testing::FakeApp fake;
  App app = fake.app();
  Runtime runtime;
  bool handled = false;
  for (auto args :
       {std::optional<nlohmann::json>(nlohmann::json::object()),
        std::optional<nlohmann::json>(nlohmann::json::parse(R"({"x":[1,2]})")),
        std::optional<nlohmann::json>(nlohmann::json(nullptr)), std::optional<nlohmann::json>()}) {
    EXPECT_EQ(*dispatch_and_wait(app, runtime, "launcher_version", args, &handled), "\"0.2.6\"");
    EXPECT_TRUE(handled);
  }
  dispatch_and_wait(app, runtime, "Launcher_version", nlohmann::json::object(), &handled);
  EXPECT_FALSE(handled);
}

// The error names the first bad key. Case 2 shows `phase` is checked before `summary`. `severity`
// may be null or absent, but a number there still fails.
TEST(Dispatch, FirstBadKeyStopsTheCallBeforeTheBody) {
  if (!find_command("record_launcher_error")) GTEST_SKIP() << "row not in the table yet";
  testing::FakeApp fake;
  App app = fake.app();
  Runtime runtime;
  bool handled = false;
  struct Case {
    const char* args;
    const char* key;
  } cases[] = {
      {R"({})", "`phase`"},
      {R"({"summary":1,"details":2})", "`phase`"},
      {R"({"phase":"p","details":"d"})", "`summary`"},
      {R"({"phase":"p","summary":"s","details":"d","severity":5})", "`severity`"},
  };
  for (const auto& c : cases) {
    const auto outcome = dispatch_and_wait(app, runtime, "record_launcher_error",
                                           nlohmann::json::parse(c.args), &handled);
    ASSERT_FALSE(outcome.has_value()) << c.args;
    EXPECT_NE(outcome.error().find(c.key), std::string::npos) << outcome.error();
    EXPECT_NE(outcome.error().find("`record_launcher_error`"), std::string::npos);
  }
  // nullopt arguments count as raw bytes, which fail before any key is read.
  const auto raw = dispatch_and_wait(app, runtime, "record_launcher_error", std::nullopt, &handled);
  EXPECT_NE(raw.error().find("raw bytes"), std::string::npos);
  // All keys good: the body runs and fails on the data root of the fake.
  const auto reached = dispatch_and_wait(
      app, runtime, "record_launcher_error",
      nlohmann::json::parse(
          R"({"phase":"p","summary":"s","details":"d","severity":null,"extra":1})"),
      &handled);
  // "unknown path" is the fake's Paths error. Reaching it shows that the extra key is ignored and
  // that a null severity is accepted.
  EXPECT_EQ(reached.error(), "unknown path");
}

// Throws a std::logic_error so that the catch in `run_command_body` is exercised.
CommandOutcome throwing_body(App&, const CommandArgs&) { throw std::logic_error("bad state"); }

// `run_command_body` catches the exception, calls the hook once with a location in dispatch.cc,
// and gives back "command <name> panicked with message …" as the error instead of letting the
// exception escape.
TEST(Dispatch, SyncBodyExceptionIsAPanicThatRejects) {
  const PanicHook earlier = set_panic_hook(&counting_hook);
  g_hook_calls = 0;
  g_locations.clear();
  testing::FakeApp fake;
  App app = fake.app();
  const Command row{"boom", CommandKind::Sync, throwing_body};
  const auto outcome = run_command_body(app, row, CommandArgs("boom", nullptr));
  // The earlier hook is restored right after the call and before any check, so later tests do not
  // see the counting hook.
  set_panic_hook(earlier);
  EXPECT_EQ(outcome.error(), "command boom panicked with message \"bad state\"");
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(locations_in("src/shell/dispatch.cc"), 1u);
}

}  // namespace
}  // namespace kelvara
