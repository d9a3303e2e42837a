/*
 * Commands that resolve the app's data root and then act on the error store. One turns a failure
 * reported by the page into a launcher record, stores it and tries to deliver it at once; the
 * other lists stored records. first_code_points caps each text by code points, so no UTF-8
 * sequence is split.
 */
#include "diagnostics/error_commands.h"

#include "core/config.h"
#include "diagnostics/error_store.h"
#include "diagnostics/reports.h"

namespace kelvara {

// Counts lead bytes only. For "aé" (61 C3 A9) with count 1, byte C3 is the second lead byte, so
// the answer is "a". With count 2 the loop ends and the whole text comes back, and count 0 gives
// an empty view.
std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point begins at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::expected<std::string, std::string> record_launcher_error(App& app, std::string_view phase,
                                                              std::string_view summary,
                                                              std::string_view details,
                                                              std::optional<std::string> severity) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  ErrorRecord record =
      new_error_record("launcher", severity ? *severity : "error", "ui_error",
                       first_code_points(phase, 40), "launcher",
                       ErrorDetails{.summary = std::string(first_code_points(summary, 500)),
                                    .log_excerpt = std::string(first_code_points(details, 96'000)),
                                    .context_json = {},
                                    .exit_code = std::nullopt});
  if (auto stored = store_error_record(*data_root, record); !stored) {
    return std::unexpected(stored.error());
  }
  (void)deliver_stored_report(app, *data_root, record);
  // Only a failed store returns an error; the report id comes back even when delivery fails.
  return record.report_id;
}

std::expected<std::vector<ErrorRecord>, std::string> recent_errors(App& app, std::uint32_t limit) {
  auto data_root = resolve_data_root(app);
  if (!data_root) return std::unexpected(data_root.error());
  return recent_error_records(*data_root, limit);
}

}  // namespace kelvara
