/*
 * Carries out a self-update in three calls that feed each other: check produces an offer, download
 * turns the offer into a VerifiedRelease, and install writes that release's bytes over the
 * executable. The manifest's bytes are verified before they are parsed, and the executable's bytes
 * before they are wrapped, so install can only be given bytes that passed verification. The calls
 * share nothing but the configuration, and both check and download parse the release key from it
 * anew. Failures are returned as an UpdateError whose kind tells the stage.
 */
#include "services/updater/updater.h"

#include <cctype>
#include <string_view>

#include "logging/log.h"
#include "services/auth_http/entry.h"
#include "services/updater/executable_swap.h"
#include "services/vault/entry.h"

namespace tolvarek_desktop::services::updater {

namespace {

constexpr const char* kLogTarget = "updater";
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

bool is_https(std::string_view url) {
  if (url.size() < 9) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != "https://"[i]) return false;
  }
  return true;
}

// "https://host/latest.json?x" -> "https://host/latest.json.minisig?x"
std::string signature_address(const std::string& endpoint) {
  std::size_t end = endpoint.find_first_of("?#");
  if (end == std::string::npos) return endpoint + ".minisig";
  return endpoint.substr(0, end) + ".minisig" + endpoint.substr(end);
}

// The view borrows the vector's memory, so the vector must stay alive and unchanged while the view
// is in use.
std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

UpdateError error(UpdateError::Kind kind, std::string message) { return UpdateError{kind, std::move(message)}; }

}  // namespace

// Any parsing failure becomes a Config error, since the key comes from the configuration and not
// from the network.
std::variant<MinisignPublicKey, UpdateError> Updater::release_key() const {
  auto key = parse_minisign_public_key(config_.public_key);
  if (auto* e = std::get_if<std::string>(&key)) return error(UpdateError::Kind::Config, "update key: " + *e);
  return std::get<MinisignPublicKey>(key);
}

// An error and an empty optional mean different things: the empty optional says that the check
// succeeded and found nothing newer. The key, the address and the running version are tested
// before the first request, so a wrong configuration is reported without any network traffic.
std::variant<std::optional<UpdateOffer>, UpdateError> Updater::check() const {
  auto key_or = release_key();
  if (auto* e = std::get_if<UpdateError>(&key_or)) return *e;
  const MinisignPublicKey& key = std::get<MinisignPublicKey>(key_or);
  if (!is_https(config_.endpoint))
    return error(UpdateError::Kind::Config, "the update manifest address is not HTTPS: " + config_.endpoint);
  auto current = parse_release_version(config_.current_version);
  if (!current)
    return error(UpdateError::Kind::Config, "the running version is not a release version: " + config_.current_version);

  FetchOptions manifest_options;
  manifest_options.ca_file = config_.ca_file;
  manifest_options.accept = "application/json";
  manifest_options.total_timeout_ms = 30000;
  manifest_options.max_bytes = config_.max_manifest_bytes;
  auto manifest_body = https_get(config_.endpoint, manifest_options);
  if (auto* f = std::get_if<FetchFailure>(&manifest_body))
    return error(UpdateError::Kind::Network, "the update manifest could not be fetched: " + f->message);

  // The copy keeps the certificate file and the 30-second limit. The accept value is cleared
  // because the signature file is not JSON, and the size limit drops to 16 KiB.
  FetchOptions signature_options = manifest_options;
  signature_options.accept.clear();
  signature_options.max_bytes = kMaxSignatureBytes;
  auto signature_body = https_get(signature_address(config_.endpoint), signature_options);
  if (auto* f = std::get_if<FetchFailure>(&signature_body))
    return error(UpdateError::Kind::Network, "the update manifest's signature could not be fetched: " + f->message);

  // Nothing in the manifest is read before its signature holds.
  const auto& manifest_bytes = std::get<FetchResponse>(manifest_body).body;
  auto signature = parse_minisign_signature(as_text(std::get<FetchResponse>(signature_body).body));
  if (auto* e = std::get_if<std::string>(&signature))
    return error(UpdateError::Kind::Signature, "the update manifest's signature is not valid: " + *e);
  if (auto refused = verify_minisign(key, manifest_bytes, std::get<MinisignSignature>(signature))) {
    TLOG_WARN(kLogTarget, "update manifest refused", {"reason", *refused});
    return error(UpdateError::Kind::Signature, "the update manifest's signature is not valid: " + *refused);
  }

  auto parsed = parse_update_manifest(as_text(manifest_bytes));
  if (auto* e = std::get_if<std::string>(&parsed)) return error(UpdateError::Kind::Manifest, *e);
  UpdateManifest& manifest = std::get<UpdateManifest>(parsed);
  // An equal version counts as no update, and so does an older one: with 0.3.3 running, a
  // correctly signed manifest for 0.3.2 yields no offer.
  if (compare_release_versions(manifest.parsed_version, *current) <= 0) {
    TLOG_INFO(kLogTarget, "no update available", {"current_version", config_.current_version},
              {"manifest_version", manifest.version});
    return std::optional<UpdateOffer>();
  }
  auto release = release_for_platform(manifest, config_.platform);
  if (auto* e = std::get_if<std::string>(&release)) return error(UpdateError::Kind::Manifest, *e);
  // Parsed here only to find out whether it can be read, so that a release with a malformed
  // signature is never offered. The result is dropped, and download parses the text again from the
  // offer.
  auto release_signature = parse_encoded_minisign_signature(std::get<PlatformRelease>(release).signature);
  if (auto* e = std::get_if<std::string>(&release_signature))
    return error(UpdateError::Kind::Manifest, "the update's signature is unreadable: " + *e);

  UpdateOffer offer;
  offer.current_version = config_.current_version;
  offer.version = manifest.version;
  offer.date = manifest.pub_date;
  offer.body = manifest.notes;
  // Moved rather than copied, so `manifest.raw` must not be read after this line; the fields above
  // are separate copies and do not depend on it.
  offer.raw_json = std::move(manifest.raw);
  offer.release = std::move(std::get<PlatformRelease>(release));
  TLOG_INFO(kLogTarget, "update available", {"current_version", offer.current_version}, {"version", offer.version});
  return std::optional<UpdateOffer>(std::move(offer));
}

std::variant<VerifiedRelease, UpdateError> Updater::download(const UpdateOffer& offer,
                                                             const DownloadEventSink& events) const {
  auto key_or = release_key();
  if (auto* e = std::get_if<UpdateError>(&key_or)) return *e;
  const MinisignPublicKey& key = std::get<MinisignPublicKey>(key_or);
  // Done before the transfer so that an unreadable signature does not cost a whole download.
  auto signature = parse_encoded_minisign_signature(offer.release.signature);
  if (auto* e = std::get_if<std::string>(&signature))
    return error(UpdateError::Kind::Signature, "the update's signature is not valid: " + *e);

  // Unlike check, this sets no total time limit and leaves that field at its default; the size is
  // bounded by `max_download_bytes`, 1 GiB unless configured otherwise.
  FetchOptions options;
  options.ca_file = config_.ca_file;
  options.max_bytes = config_.max_download_bytes;
  // Calling an empty std::function throws, so the callbacks are set only when there is a sink.
  // They capture `events` by reference and are therefore valid only during this call.
  if (events) {
    options.on_started = [&](std::optional<std::uint64_t> length) {
      events(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
    };
    options.on_chunk = [&](std::size_t n) { events(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, n}); };
  }
  TLOG_INFO(kLogTarget, "update download started", {"version", offer.version});
  auto body = https_get(offer.release.url, options);
  if (auto* f = std::get_if<FetchFailure>(&body)) {
    TLOG_WARN(kLogTarget, "update download failed", {"version", offer.version}, {"reason", f->message});
    return error(UpdateError::Kind::Download, "the update could not be downloaded: " + f->message);
  }
  // Not const, so that the body can be moved into the VerifiedRelease at the end; a copy would
  // hold the whole executable in memory twice.
  std::vector<unsigned char>& bytes = std::get<FetchResponse>(body).body;
  if (auto refused = verify_minisign(key, bytes, std::get<MinisignSignature>(signature))) {
    TLOG_WARN(kLogTarget, "update refused", {"version", offer.version}, {"reason", *refused});
    return error(UpdateError::Kind::Signature, "the update's signature is not valid: " + *refused);
  }
  TLOG_INFO(kLogTarget, "update downloaded and verified", {"version", offer.version}, {"bytes", bytes.size()});
  // Sent only after verification, so a sink that saw Started but no Finished was watching a
  // download that failed or was refused. It also precedes the move of `bytes` into the result.
  if (events) events(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  return VerifiedRelease(offer.version, std::move(bytes));
}

std::optional<UpdateError> Updater::install(const VerifiedRelease& release) const {
  // Kept in a local variable so that it lasts until the function returns and spans the whole
  // replacement of the file. When it is refused, the executable has not been touched.
  auto hold = VaultQuietHold::acquire("install the update");
  if (auto* refused = std::get_if<std::string>(&hold)) {
    TLOG_WARN(kLogTarget, "update installation refused", {"reason", *refused});
    return error(UpdateError::Kind::VaultBusy, *refused);
  }
  // A configured path takes precedence; the running program's own path is looked up only when none
  // is set, and that lookup can fail.
  std::optional<std::string> path =
      config_.executable_path.empty() ? running_executable_path() : std::optional(config_.executable_path);
  if (!path)
    return error(UpdateError::Kind::Install, "the update could not be installed: the executable's path is unknown");
  // `bytes_` is private and reachable here because Updater is a friend of VerifiedRelease. The
  // release is only read, so the same one can be passed again after a failure.
  if (auto failed = replace_executable_file(*path, release.bytes_)) {
    TLOG_ERROR(kLogTarget, "update installation failed", {"version", release.version()}, {"reason", *failed});
    return error(UpdateError::Kind::Install, "the update could not be installed: " + *failed);
  }
  TLOG_INFO(kLogTarget, "update installed", {"version", release.version()}, {"path", *path});
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::updater
