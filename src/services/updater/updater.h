#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/updater/manifest.h"
#include "services/updater/minisign.h"

namespace tolvarek_desktop::services::updater {

struct UpdaterConfig {
  std::string endpoint;         // the manifest's HTTPS address; its signature is at endpoint + ".minisig"
  std::string public_key;       // the release key, in any form parse_minisign_public_key reads
  std::string current_version;  // the running release
  std::string platform = current_platform_key();
  std::string ca_file;          // tests only: their own certificate authority instead of the system's
  std::string executable_path;  // empty: the running executable
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t(1) << 30;
};

struct UpdateError {
  enum class Kind { Config, Network, Manifest, Signature, Download, Install, VaultBusy };
  Kind kind;
  std::string message;  // shown to the interface
};

// A newer release offered by a verified manifest.
struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  nlohmann::json raw_json;          // the whole manifest
  PlatformRelease release;
};

// A downloaded release whose signature was verified; only Updater::download makes one.
class VerifiedRelease {
 public:
  const std::string& version() const { return version_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  friend class Updater;
  VerifiedRelease(std::string version, std::vector<unsigned char> bytes)
      : version_(std::move(version)), bytes_(std::move(bytes)) {}
  std::string version_;
  std::vector<unsigned char> bytes_;
};

// Progress of a download: Started once (with the announced length, if any), Progress for pieces of
// the body (their lengths add up to what arrived), Finished once when everything arrived and
// verified.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using DownloadEventSink = std::function<void(const DownloadEvent&)>;

// The self-update flow: check a signed manifest, download and verify the release, replace the
// executable. Blocking; call from a blocking thread. Thread-safe (no mutable state).
class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  // Fetches the manifest and its signature, verifies the signature against the release key and
  // answers the offer when the manifest's version is newer than the running one.
  std::variant<std::optional<UpdateOffer>, UpdateError> check() const;

  // Downloads the offered release and verifies its signature.
  std::variant<VerifiedRelease, UpdateError> download(const UpdateOffer& offer, const DownloadEventSink& events) const;

  // Replaces the executable with the release. Refused while a vault operation runs.
  std::optional<UpdateError> install(const VerifiedRelease& release) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  std::variant<MinisignPublicKey, UpdateError> release_key() const;
  UpdaterConfig config_;
};

}  // namespace tolvarek_desktop::services::updater
