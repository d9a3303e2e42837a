// The data root, the resource folder and the service configuration, all
// resolved anew on every call: nothing is cached, so an edited
// "service-config.json" takes effect at the next command.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/error.h"

namespace kelvara {

struct ServiceConfig {
  std::string auth_api;
  std::string server_address;
};

std::expected<std::filesystem::path, std::string> resolve_data_root(const App& app);
std::expected<std::filesystem::path, std::string> resource_dir(const App& app);

// Reads "service-config.json" of the resource folder. Failure texts:
// "unknown path", "Конфигурация сервиса не найдена: " + I/O text,
// "Конфигурация сервиса повреждена: " + JSON text.
std::expected<ServiceConfig, std::string> load_service_config(const App& app);

// Object form with exactly the two keys, or an array of two strings.
std::expected<ServiceConfig, JsonError> deserialize_service_config(std::string_view bytes);

}  // namespace kelvara
