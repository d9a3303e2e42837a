// The credential store on the Secret Service (gnome-keyring, KWallet, ...)
// through libsecret. One entry, found by the attributes service and user,
// holds one text. Nothing is ever kept elsewhere: when no Secret Service
// answers, libsecret's error text is the result.
//
// The calls are libsecret's synchronous ones; the launcher makes them from a
// worker thread, never from the GTK main thread.
#include <glib.h>
#include <libsecret/secret.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/linux_platform.h"

namespace kelvara::platform::linux_impl {
namespace {

// Stored as UTF-16 on the platform the launcher came from; keeping its limit
// keeps a session that works here valid there, and the reverse.
constexpr std::size_t kMaxUtf16Units = 1280;
constexpr const char* kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
constexpr const char* kNotUtf8 = "Data is not UTF-8 encoded";
constexpr const char* kLabel = "Kelvara launcher session";

const SecretSchema kSchema = {
    "game.kelvara.launcher.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::string message_of(const ErrorPtr& error) {
  return error->message != nullptr ? error->message : "Secret Service failure";
}

// UTF-16 code units of a UTF-8 text, or nullopt when the text is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text) {
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte forms lie beyond the BMP
  }
  return units;
}

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  std::expected<std::optional<std::string>, std::string> read() override {
    AttributesPtr attributes = entry_attributes();
    GError* raw_error = nullptr;
    SecretValuePtr value(
        secret_password_lookupv_binary_sync(&kSchema, attributes.get(), nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(message_of(error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string_view text(data, length);
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
      return std::unexpected(kNotUtf8);
    }
    return std::optional<std::string>(std::string(text));
  }

  std::expected<void, std::string> write(std::string_view secret) override {
    std::optional<std::size_t> units = utf16_length(secret);
    if (!units) return std::unexpected(kNotUtf8);
    if (*units > kMaxUtf16Units) return std::unexpected(kTooLong);

    AttributesPtr attributes = entry_attributes();
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw_error = nullptr;
    secret_password_storev_binary_sync(&kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       kLabel, value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(message_of(error));
    return {};
  }

  std::expected<void, std::string> remove() override {
    AttributesPtr attributes = entry_attributes();
    GError* raw_error = nullptr;
    // FALSE without an error means there was nothing to delete: that counts as deleted.
    secret_password_clearv_sync(&kSchema, attributes.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(message_of(error));
    return {};
  }

 private:
  // The table borrows the texts of this store; it must not outlive the call.
  AttributesPtr entry_attributes() const {
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"),
                        const_cast<char*>(user_.c_str()));
    return attributes;
  }

  std::string service_;
  std::string user_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_store(std::string service, std::string user) {
  return std::make_unique<SecretServiceStore>(std::move(service), std::move(user));
}

}  // namespace kelvara::platform::linux_impl
