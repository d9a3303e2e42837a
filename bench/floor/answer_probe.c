// Preloaded into both programs the start-up benchmark runs (the launcher and
// the minimal window), so "first answered command" means the same moment in
// both: the first time the program hands an answer to a script message back
// to WebKit (webkit_script_message_reply_return_value has returned). The
// CLOCK_MONOTONIC time of that moment, in nanoseconds and followed by a line
// end, is written once to the file named by KELVARA_BENCH_ANSWER_FILE.
//
// The probe removes LD_PRELOAD and its own variable from the environment as
// it loads, so WebKit's own processes start without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef void (*ReturnValue)(WebKitScriptMessageReply*, JSCValue*);

static char answer_file[4096];
static atomic_flag answered = ATOMIC_FLAG_INIT;

__attribute__((constructor)) static void take_settings(void) {
  const char* path = getenv("KELVARA_BENCH_ANSWER_FILE");
  if (path && strlen(path) < sizeof answer_file) strcpy(answer_file, path);
  unsetenv("KELVARA_BENCH_ANSWER_FILE");
  unsetenv("LD_PRELOAD");
}

static void write_answer_time(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!answer_file[0]) return;
  char line[32];
  const int length =
      snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  const int fd = open(answer_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, (size_t)length) != length) unlink(answer_file);
  close(fd);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static ReturnValue real;
  if (!real) {
    void* symbol = dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
    memcpy(&real, &symbol, sizeof real);
  }
  if (real) real(reply, value);
  if (!atomic_flag_test_and_set(&answered)) write_answer_time();
}
