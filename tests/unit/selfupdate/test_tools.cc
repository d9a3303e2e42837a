/*
 * Implements the shared test helpers. run_process starts a program with posix_spawnp, collects its
 * stdout and stderr through pipes until both close or the time-out passes, then waits for it. The
 * file, base64 and temporary-folder helpers wrap the standard library, libsodium and mkdtemp.
 * MinisignKey drives the minisign command-line tool through run_process and keeps its two key
 * files in one folder; pubkey_setting and sign return file contents as base64 text.
 */
#include "tests/unit/selfupdate/test_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

extern char** environ;

namespace kelvara::testing {
namespace {

namespace fs = std::filesystem;

// The child's environment: this process's variables, then `extra` replacing any of the same name.
// The std::map sorts the result by name and keeps one entry per name, and entries without '=' are
// dropped.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : extra) values[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          std::chrono::milliseconds timeout) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; only the copies that dup2 places on fds 1 and
  // 2 below reach it, because dup2 does not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin comes from /dev/null, so a child that reads input gets end-of-file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The copy gives writable char buffers, which the argv array of posix_spawnp needs.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> environment = merged_environment(env);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The p variant searches PATH for args[0], so a bare name such as "minisign" works.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProcessResult result;
  // A failed spawn is reported in the result, with exit_code -1 and err "spawn failed", and no
  // exception is thrown.
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = "spawn failed";
    return result;
  }
  // One deadline covers all reads; each poll waits only for the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On time-out the child is killed and reading stops; waitpid below still reaps it, and
    // exit_code stays -1.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // After an interrupted poll the loop recomputes the time left; any other poll failure stops
    // the reading.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes that
      // pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // A negative fd makes poll skip this entry from now on.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Closes the pipe ends still open after a time-out or a poll failure.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code is set only for a normal exit within the time; death by a signal leaves -1.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The extra parentheses stop the line from being parsed as a function declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Any failure of the open or the write is seen in the stream state here and raised as an
  // exception naming the path.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
  // The encoded length includes room for a NUL, e.g. 3 bytes give 5: four characters and the NUL.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::string unbase64(std::string_view text) {
  // Decoded bytes never outnumber the input characters, so text.size() is enough room; the resize
  // below trims to the real length. With no ignored characters, whitespace such as a trailing
  // newline makes decoding fail.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    // A failure and an empty input both give an empty string.
    return {};
  }
  bytes.resize(length);
  return bytes;
}

MinisignKey::MinisignKey(const fs::path& folder)
    : public_file_(folder / "minisign.pub"), secret_file_(folder / "minisign.key") {
  // The folder must exist before minisign writes both key files into it.
  fs::create_directories(folder);
  const auto made = run_process(
      {"minisign", "-G", "-W", "-f", "-p", public_file_.string(), "-s", secret_file_.string()});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.err + made.out);
}

std::string MinisignKey::pubkey_setting() const { return base64(read_file(public_file_)); }

std::string MinisignKey::sign(const fs::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  // The signature is written beside the file, so signing the same file again replaces it.
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",           "-s", secret_file_.string(),
                                "-m",       file.string(),  "-x", signature.string(),
                                "-t",       trusted_comment};
  // "-l" goes right after "-S", at index 2, to ask for the legacy form.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  const auto signed_file = run_process(argv);
  if (signed_file.exit_code != 0) {
    throw std::runtime_error("minisign -S failed: " + signed_file.err + signed_file.out);
  }
  return base64(read_file(signature));
}

TempDir::TempDir() {
  // mkdtemp fills in the X's in place, so the pattern must be a writable buffer; path_ takes the
  // name it produced.
  std::string pattern = (fs::temp_directory_path() / "kelvara-selfupdate-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner permissions are added first, so a folder a test left read-only can still be emptied;
  // errors are ignored so the destructor does not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

}  // namespace kelvara::testing
