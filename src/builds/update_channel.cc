/*
 * Reads a build's update channel. parse_update_channel drives the JSON record reader with a shape
 * of three required string fields, in which unknown keys are refused and array form is allowed. It
 * writes each value into the matching member and then requires the input to end.
 * load_update_channel picks the build root's override file or the shipped resource file and turns
 * read or parse failures into prefixed text.
 */
#include "builds/update_channel.h"

#include <array>

#include "builds/file_io.h"
#include "core/config.h"
#include "core/json_reader.h"

namespace kelvara::builds {
namespace {

// The order of these fields sets the index that read_record passes to the callback.
constexpr std::array kChannelFields = {
    json::Field{"manifest_url", true},
    json::Field{"signature_url", true},
    json::Field{"public_key_b64", true},
};

constexpr json::RecordShape kChannelShape{
    .name = "UpdateChannel",
    .fields = kChannelFields,
    .deny_unknown_fields = true,
    .allow_array_form = true,
};

}  // namespace

std::expected<UpdateChannel, JsonError> parse_update_channel(std::string_view bytes) {
  json::Reader reader(bytes);
  UpdateChannel channel;
  // These targets follow the order of kChannelFields, so `index` selects the member to fill; for
  // example, index 2 fills public_key_b64.
  std::array<std::string*, 3> targets = {&channel.manifest_url, &channel.signature_url,
                                         &channel.public_key_b64};
  auto read = json::read_record(reader, kChannelShape,
                                [&](std::size_t index, json::Reader& r) -> json::Result<void> {
                                  // A value that is not a string fails the whole record with the
                                  // reader's error.
                                  auto value = r.string();
                                  if (!value) return std::unexpected(value.error());
                                  *targets[index] = std::move(*value);
                                  return {};
                                });
  if (!read) return std::unexpected(read.error());
  // Content after the record is refused.
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return channel;
}

std::expected<UpdateChannel, std::string> load_update_channel(
    const App& app, const std::filesystem::path& build_root, std::string_view shipped_file) {
  auto chosen = build_root / "update-channel.json";
  // Only a regular file counts as an override; if none is found, the shipped file in the resource
  // folder is used.
  if (!names_regular_file(chosen)) {
    auto resources = resource_dir(app);
    if (!resources) return std::unexpected(resources.error());
    chosen = *resources / shipped_file;
  }
  auto bytes = read_whole_file(chosen);
  if (!bytes)
    return std::unexpected("Канал обновлений не настроен: " + io_error_text(bytes.error()));
  auto channel = parse_update_channel(*bytes);
  if (!channel) return std::unexpected("Конфигурация канала повреждена: " + channel.error().text());
  return std::move(*channel);
}

}  // namespace kelvara::builds
