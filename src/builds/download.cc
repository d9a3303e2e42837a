/*
 * Streams one HTTP body into a file through ArtifactSink, which regroups the bytes into 1 MiB
 * chunks before each write, digest update, writeback request and progress event. download_artifact
 * checks the URL, hands the sink to http::stream, then calls finish to write the last partial
 * chunk, sync when no writeback queue is given and emit the closing event. The byte count and
 * hasher advance only after a chunk has been written, so the returned size and digest describe the
 * bytes on disk.
 */
#include "builds/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "builds/file_io.h"
#include "builds/sha256.h"
#include "core/http.h"
#include "core/url.h"

namespace kelvara::builds {
namespace {

constexpr std::string_view kTooLarge = "Артефакт превышает допустимый размер";

// Gathers the body into 1 MiB chunks, so every write, hash step and progress
// decision sees the same chunks however the network splits the bytes.
class ArtifactSink final : public http::StreamSink {
 public:
  ArtifactSink(App& app, const std::filesystem::path& destination, std::string_view channel,
               WritebackQueue* writeback)
      : app_(app), destination_(destination), channel_(channel), writeback_(writeback) {}

  // A declared length above 8 GiB fails before the file is opened or truncated; an absent length
  // leaves the limit to flush_chunk.
  std::expected<void, std::string> on_start(std::optional<std::uint64_t> content_length) override {
    total_ = content_length;
    if (total_ && *total_ > kArtifactSizeLimit) return std::unexpected(std::string(kTooLarge));
    return open_file();
  }

  std::expected<void, std::string> on_data(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      // Copies only as much as the buffer has room for; e.g. 1.5 MiB arriving into an empty buffer
      // flushes one full chunk and keeps 0.5 MiB for the next call.
      std::size_t take = std::min(bytes.size(), kDownloadChunk - filled_);
      std::copy_n(bytes.data(), take, buffer_.data() + filled_);
      filled_ += take;
      bytes = bytes.subspan(take);
      if (filled_ == kDownloadChunk) {
        if (auto flushed = flush_chunk(); !flushed) return flushed;
      }
    }
    return {};
  }

  // After the body has ended: the last partial chunk, the sync, the final event.
  std::expected<DownloadedFile, std::string> finish() {
    // Opens the file here when no on_start did, so a body that ended without data still leaves an
    // empty destination.
    if (!file_opened_) {
      if (auto opened = open_file(); !opened) return std::unexpected(opened.error());
    }
    if (auto flushed = flush_chunk(); !flushed) return std::unexpected(flushed.error());
    if (!writeback_ && ::fsync(file_.get()) != 0)
      return std::unexpected(io_error_text(IoError::from_errno(errno)));
    emit(downloaded_);
    file_ = UniqueFd();
    return DownloadedFile{downloaded_, hasher_.finish_hex()};
  }

 private:
  std::expected<void, std::string> open_file() {
    file_ = UniqueFd(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file_.get() < 0) return std::unexpected(io_error_text(IoError::from_errno(errno)));
    file_opened_ = true;
    buffer_.assign(kDownloadChunk, '\0');
    return {};
  }

  std::expected<void, std::string> flush_chunk() {
    std::size_t n = filled_;
    if (n == 0) return {};
    filled_ = 0;
    // Saturates instead of wrapping, so an overflowing total still exceeds the 8 GiB limit and
    // fails.
    std::uint64_t next = downloaded_ > std::numeric_limits<std::uint64_t>::max() - n
                             ? std::numeric_limits<std::uint64_t>::max()
                             : downloaded_ + n;
    if (next > kArtifactSizeLimit) return std::unexpected(std::string(kTooLarge));
    std::string_view chunk(buffer_.data(), n);
    if (auto written = write_all(file_.get(), chunk); !written) {
      return std::unexpected(io_error_text(written.error()));
    }
    hasher_.update(chunk);
    downloaded_ = next;
    // Queues the range not yet queued once it reaches 8 MiB; with 1 MiB chunks that is bytes 0 to
    // 8 MiB at 8 MiB, then 8 to 16 MiB at 16 MiB, and a shorter tail is never queued here.
    if (writeback_ && downloaded_ - written_back_ >= kWritebackStep) {
      writeback_->start(destination_, written_back_, downloaded_ - written_back_);
      written_back_ = downloaded_;
    }
    // First chunk, or a chunk that crossed a 16 MiB multiple: with 1 MiB chunks, 16 MiB leaves 0 <
    // 1 MiB and emits, while 17 MiB leaves 1 MiB and does not.
    if (downloaded_ == n || downloaded_ % kProgressStep < n) emit(downloaded_);
    return {};
  }

  void emit(std::uint64_t downloaded) {
    app_.events.emit("download-progress", download_progress_json(channel_, downloaded, total_));
  }

  App& app_;
  // A reference: the path given to download_artifact outlives this sink, which exists only inside
  // that call.
  const std::filesystem::path& destination_;
  std::string_view channel_;
  std::optional<std::uint64_t> total_;
  UniqueFd file_;
  bool file_opened_ = false;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t downloaded_ = 0;
  WritebackQueue* writeback_;
  std::uint64_t written_back_ = 0;  // bytes queued for writeback
  Sha256 hasher_;
};

}  // namespace

std::string download_progress_json(std::string_view channel, std::uint64_t downloaded,
                                   std::optional<std::uint64_t> total) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["channel"] = channel;
  payload["downloaded"] = downloaded;
  payload["total"] = total ? nlohmann::ordered_json(*total) : nullptr;
  return payload.dump();
}

std::expected<DownloadedFile, std::string> download_artifact(
    App& app, std::string_view url, const std::filesystem::path& destination,
    std::string_view channel, WritebackQueue* writeback) {
  if (auto safe = check_safe_url(url); !safe)
    return std::unexpected(launcher_error_text(safe.error()));
  http::Request request;
  request.url = std::string(url);
  ArtifactSink sink(app, destination, channel, writeback);
  if (auto streamed = http::stream(request, sink); !streamed) {
    return std::unexpected(streamed.error().text);
  }
  return sink.finish();
}

}  // namespace kelvara::builds
