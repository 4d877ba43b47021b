// NSSDatabase: the user's NSS certificate database (sql:$HOME/.pki/nssdb), where Chromium and
// other NSS programs look for the user's trusted authorities, changed through certutil.
//
// certutil names certificates by nickname only, and two certificates of one subject share one.
// Removal therefore deletes by nickname until this very certificate is gone and puts back any
// other certificate that went with it, with its TLS trust.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace pierwick {

class NSSDatabase {
public:
  NSSDatabase(std::filesystem::path folder, std::string certutil);

  // Whether certutil is there to run.
  bool isUsable() const;
  // Creates the database, with its folder (0700), when it is missing. Throws PierwickError.
  asio::awaitable<void> create();
  // Adds the certificate of `pem` under `nickname` trusted for TLS servers ("C,,"). Throws
  // PierwickError with certutil's words.
  asio::awaitable<void> addTrusted(std::string pem, std::string nickname);
  // The TLS trust letters ("C" trusted CA, "c" valid CA, "" none) of each certificate under
  // `nickname`, by the SHA-256 of its DER. Empty when there is none or certutil fails.
  asio::awaitable<std::map<std::string, std::string>> tlsTrustByFingerprint(std::string nickname);
  // Removes the certificate whose DER has SHA-256 `fingerprint` from under `nickname`, keeping
  // the others. Throws PierwickError with certutil's words.
  asio::awaitable<void> remove(std::string fingerprint, std::string nickname);

private:
  std::string databaseArgument() const { return "sql:" + folder_.string(); }

  std::filesystem::path folder_;
  std::string certutil_;
};

}  // namespace pierwick
