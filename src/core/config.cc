/*
 * Finds the launcher's folders through the App's path facility and reads the service
 * configuration. load_service_config reads the file from the resource folder and parses it with
 * deserialize_service_config, putting a fixed prefix before each failure text.
 */
#include "core/config.h"

#include <utility>

#include "core/files.h"
#include "core/json_reader.h"

namespace kelvara {
namespace {

constexpr const char* kConfigFileName = "service-config.json";

// The field order fixes the index the record callback receives: 0 is auth_api and 1 is
// server_address.
constexpr json::Field kServiceConfigFields[] = {{"auth_api"}, {"server_address"}};
constexpr json::RecordShape kServiceConfigShape{
    .name = "ServiceConfig", .fields = kServiceConfigFields, .deny_unknown_fields = true};

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_root(const App& app) {
  return app.paths.app_local_data_dir();
}

std::expected<std::filesystem::path, std::string> resource_dir(const App& app) {
  return app.paths.resource_dir();
}

std::expected<ServiceConfig, std::string> load_service_config(const App& app) {
  auto folder = resource_dir(app);
  // A path failure passes its text on unchanged.
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_whole_file(*folder / kConfigFileName);
  if (!bytes) {
    return std::unexpected("Конфигурация сервиса не найдена: " + bytes.error().text());
  }
  auto config = deserialize_service_config(*bytes);
  if (!config) {
    return std::unexpected("Конфигурация сервиса повреждена: " + config.error().text());
  }
  return std::move(*config);
}

std::expected<ServiceConfig, JsonError> deserialize_service_config(std::string_view bytes) {
  ServiceConfig config;
  auto read = json::read_document(bytes, [&](json::Reader& reader) {
    return json::read_record(reader, kServiceConfigShape,
                             [&](std::size_t field, json::Reader& value) -> json::Result<void> {
                               auto text = value.string();
                               if (!text) return std::unexpected(text.error());
                               (field == 0 ? config.auth_api : config.server_address) =
                                   std::move(*text);
                               return {};
                             });
  });
  // The error keeps its line and column, so the caller's text says where the file went wrong.
  if (!read) return std::unexpected(read.error());
  return config;
}

}  // namespace kelvara
