#include "core/platform/secret_store.h"

#include <memory>

#include <libsecret/secret.h>

namespace pierwick::SecretStore {
namespace {

const SecretSchema schema = {"com.brindleworks.Pierwick.Secret",
                             SECRET_SCHEMA_NONE,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

struct ValueRelease {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// Throws the KeyringError of `error`, if any, with the Secret Service's text, and frees it.
void throwIfFailed(GError* error) {
  if (error == nullptr) {
    return;
  }
  std::string message = error->message;
  g_error_free(error);
  throw KeyringError(message);
}

}  // namespace

std::optional<std::string> read(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  GError* error = nullptr;
  const std::unique_ptr<SecretValue, ValueRelease> value(
      secret_password_lookup_binary_sync(&schema, nullptr, &error, "service", serviceText.c_str(),
                                         "account", accountText.c_str(), nullptr));
  throwIfFailed(error);
  if (value == nullptr) {
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

void write(std::string_view service, std::string_view account, std::string_view label,
           std::string_view value) {
  const std::string serviceText(service);
  const std::string accountText(account);
  const std::string labelText(label);
  const std::unique_ptr<SecretValue, ValueRelease> secret(secret_value_new(
      value.data(), static_cast<gssize>(value.size()), "application/octet-stream"));
  GError* error = nullptr;
  secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, labelText.c_str(),
                                    secret.get(), nullptr, &error, "service", serviceText.c_str(),
                                    "account", accountText.c_str(), nullptr);
  throwIfFailed(error);
}

void remove(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "service", serviceText.c_str(), "account",
                             accountText.c_str(), nullptr);
  throwIfFailed(error);
}

}  // namespace pierwick::SecretStore
