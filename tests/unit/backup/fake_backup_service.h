/*
 * Handlers registered on a loopback HTTP service act out a snapshot's life: init creates a record
 * and hands back a one-time upload address, put fills the blob, complete checks its digest, and
 * only then do the listings show it. Routes are also added while the service runs, since each
 * snapshot and transfer token gets its own paths. Handlers and the test's setters share one state
 * under a mutex, and the helpers that don't lock expect their caller to hold it. Queued statuses
 * are consumed before tokens or records are touched, so a forced failure leaves those as they
 * were.
 */
#pragma once
// A stand-in for the remote backup service on a LoopbackService: device keys registered with the
// account's bearer token, every snapshot call's signature checked over the text rebuilt from the
// request, one-time pre-signed transfer addresses, and knobs for the failures a client must live
// through (5xx runs, 429, 404, stalls, truncated or altered downloads, an unknown device key).
#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/uuid.h"
#include "support/loopback_service.h"

namespace backup_test {

namespace crypto = tolvarek_desktop::crypto;

// Routes capture `this`, so the object must stay alive and in place for as long as the service can
// still call them.
class FakeBackupService {
 public:
  using Service = tolvarek_test::LoopbackService;
  // After an init, `size` and `sha256` hold what the client announced, before a blob exists; the
  // digest is compared with the bytes at the complete call. add_snapshot fills both from the blob
  // itself.
  struct Snapshot {
    std::string id;
    std::uint64_t size = 0;
    std::string sha256;
    std::string created_at;
    bool completed = false;
    std::string blob;
  };

  // Snapshot calls under `prefix` (the backup service's base path), "/me" answering `sub`.
  FakeBackupService(Service& service, std::string prefix, std::string sub = "sub-1")
      : service_(service), prefix_(std::move(prefix)), sub_(std::move(sub)) {
    service_.on("GET", "/me", [this](const Service::Request& r) {
      return bearer_ok(r) ? reply(200, {{"sub", sub_}}) : reply(401, {});
    });
    service_.on("POST", prefix_ + "/keys/register", [this](const Service::Request& r) {
      if (!bearer_ok(r)) return reply(401, {});
      std::lock_guard lock(mutex_);
      // A queued status replaces the registration altogether: even a queued 200 is answered
      // without storing the key or counting it.
      if (auto k = knob("register")) return reply(*k, {{"error", "REFUSED"}});
      auto key = crypto::base64_decode(r.json().at("ed25519_pubkey").get<std::string>());
      // One key is held at a time, so registering again replaces the earlier one. Its length is
      // checked later, in verify.
      registered_.assign(key.begin(), key.end());
      ++registrations_;
      return reply(200, nlohmann::json::object());
    });
    service_.on("POST", prefix_ + "/snapshots/init", [this](const Service::Request& r) { return init(r); });
    service_.on("GET", prefix_ + "/snapshots", [this](const Service::Request& r) { return list(r); });
    // Recovery calls rest on the bearer token alone, so a device without a registered key can list
    // the same snapshots.
    service_.on("GET", prefix_ + "/recovery/snapshots", [this](const Service::Request& r) {
      if (!bearer_ok(r)) return reply(401, {});
      std::lock_guard lock(mutex_);
      if (auto k = knob("recovery_list")) return reply(*k, {});
      return reply(200, {{"data", listing()}});
    });
  }

  // The next calls of `what` answer these statuses ("init", "list", "put", "get", "register",
  // "complete", "download_url", "recovery_list").
  void fail_next(const std::string& what, std::vector<int> statuses) {
    // Statuses join the end of the queue and leave it one per call; those not used up stay for
    // later calls of the same name.
    std::lock_guard lock(mutex_);
    for (int s : statuses) knobs_[what].push_back(s);
  }
  // Downloads come back altered: cut to half, or one byte changed, or announced whole and cut off
  // halfway by the connection's end.
  enum class Damage { None, Truncate, Flip, CutOff };
  // Unlike a queued status, the damage holds until it is set again, and it is read when a download
  // is served, not when its address is issued.
  void damage_downloads(Damage d) {
    std::lock_guard lock(mutex_);
    damage_ = d;
  }
  // A download answered with a queued status goes out without this delay.
  void stall_downloads(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    stall_ = delay;
  }
  // Forgets the registered device key: the next init answers KEY_NOT_FOUND.
  void forget_key() {
    std::lock_guard lock(mutex_);
    registered_.clear();
  }
  // The device key is forgotten just before the next init is checked (after the push's own
  // registration), so that init answers KEY_NOT_FOUND.
  void forget_key_at_next_init() {
    std::lock_guard lock(mutex_);
    forget_at_init_ = true;
  }
  // A snapshot already on the service (for retention and listing tests).
  void add_snapshot(const std::string& id, const std::string& created_at, const std::string& blob) {
    std::lock_guard lock(mutex_);
    // Stored as completed, so listings show it at once. The vector keeps order of arrival,
    // whatever `created_at` says, and a repeated id is not refused: find returns the first.
    snapshots_.push_back({id, blob.size(), hex_sha(blob), created_at, true, blob});
    add_routes(id);
  }
  std::vector<Snapshot> snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }
  int registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  int bad_signatures() const {
    std::lock_guard lock(mutex_);
    return bad_signatures_;
  }
  // Every query string, body and address the client sent, for the checks on logs and texts.
  std::vector<std::string> sent_targets() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  static std::string hex_sha(const std::string& s) {
    return crypto::hex_encode(crypto::sha256({reinterpret_cast<const unsigned char*>(s.data()), s.size()}));
  }
  static Service::Reply reply(int status, const nlohmann::json& body) { return Service::Reply{status, body.dump()}; }
  static bool bearer_ok(const Service::Request& r) {
    const std::string auth = r.header("authorization");
    return auth == "Bearer access-1" || auth == "Bearer access-2";
  }
  // Takes the next queued status, or nothing when the call should run normally. The lookup may
  // insert an empty queue, so the caller must hold the mutex.
  std::optional<int> knob(const std::string& what) {
    auto& q = knobs_[what];
    if (q.empty()) return std::nullopt;
    int s = q.front();
    q.pop_front();
    return s;
  }
  // The signature over "{nonce}:{timestamp}:{record}", the record rebuilt from the request.
  bool verify(const std::string& nonce, const std::string& timestamp, const std::string& signature,
              const nlohmann::ordered_json& record) {
    // The copy into the fixed-size key array depends on this length, as the copy of the signature
    // depends on the 64-byte check below.
    if (registered_.size() != 32) return false;
    // The text must match the client's byte for byte, hence ordered_json, whose dump keeps
    // insertion order. Nonce `n`, timestamp 5 and a record holding only license_sub `sub-1` give
    // `n:5:{"license_sub":"sub-1"}`.
    const std::string text = nonce + ":" + timestamp + ":" + record.dump();
    crypto::Ed25519PublicKey key{};
    std::copy(registered_.begin(), registered_.end(), key.begin());
    std::vector<unsigned char> sig;
    try {
      sig = crypto::base64_decode(signature);
    } catch (const std::exception&) {
      return false;
    }
    if (sig.size() != 64) return false;
    crypto::Ed25519Signature s{};
    std::copy(sig.begin(), sig.end(), s.begin());
    bool ok = crypto::ed25519_verify(key, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, s);
    // Undecodable or wrongly sized signatures have returned earlier and are not counted.
    if (!ok) ++bad_signatures_;
    return ok;
  }
  // Gives the refusal to send, or nothing when the call may go on. A missing key is told apart
  // from a bad signature because the client registers again on KEY_NOT_FOUND.
  std::optional<Service::Reply> refuse_unsigned(const std::string& nonce, const std::string& ts, const std::string& sig,
                                                const nlohmann::ordered_json& record) {
    if (registered_.empty()) return reply(401, {{"error", "KEY_NOT_FOUND"}});
    if (!verify(nonce, ts, sig, record)) return reply(401, {{"error", "BAD_SIGNATURE"}});
    return std::nullopt;
  }
  nlohmann::json listing() const {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& s : snapshots_)
      if (s.completed)
        data.push_back(
            {{"snapshot_id", s.id}, {"size_bytes", s.size}, {"sha256", s.sha256}, {"created_at", s.created_at}});
    return data;
  }
  // The pointer goes into `snapshots_`, so it holds only until the vector next grows or loses an
  // element; use it under the same lock.
  Snapshot* find(const std::string& id) {
    for (auto& s : snapshots_)
      if (s.id == id) return &s;
    return nullptr;
  }
  Service::Reply init(const Service::Request& r) {
    std::lock_guard lock(mutex_);
    if (auto k = knob("init")) return reply(*k, {});
    // One use only: the flag drops before the signature check, so this init is refused and one
    // after a new registration can pass. An init answered by a queued status leaves the flag set.
    if (forget_at_init_) {
      forget_at_init_ = false;
      registered_.clear();
    }
    auto j = r.json();
    nlohmann::ordered_json record;
    record["license_sub"] = j.at("license_sub");
    record["size_bytes"] = j.at("size_bytes");
    record["sha256"] = j.at("sha256");
    if (auto refused = refuse_unsigned(j.at("nonce"), std::to_string(j.at("timestamp").get<std::uint64_t>()),
                                       j.at("signature"), record))
      return *refused;
    Snapshot s;
    s.id = "snap-" + std::to_string(++counter_);
    s.size = j.at("size_bytes");
    s.sha256 = j.at("sha256");
    // Uses the number just given to the id: the first init yields snap-1 and second 01, the
    // twelfth snap-12 and second 12. The padding keeps text order equal to creation order for
    // numbers of up to two digits.
    s.created_at = "2030-01-01T00:00:" + std::string(counter_ < 10 ? "0" : "") + std::to_string(counter_) + "Z";
    snapshots_.push_back(s);
    add_routes(s.id);
    const std::string token = crypto::random_uuid_v4();
    put_tokens_[token] = s.id;
    service_.on("PUT", prefix_ + "/blob/put/" + token,
                [this, token](const Service::Request& req) { return put(token, req); });
    return reply(
        200,
        {{"snapshot_id", s.id}, {"upload_url", service_.url(prefix_ + "/blob/put/" + token)}, {"s3_key", "k/" + s.id}});
  }
  Service::Reply list(const Service::Request& r) {
    std::lock_guard lock(mutex_);
    if (auto k = knob("list")) return reply(*k, {});
    nlohmann::ordered_json record;
    record["license_sub"] = r.params.at("license_sub");
    if (auto refused =
            refuse_unsigned(r.params.at("nonce"), r.params.at("timestamp"), r.params.at("signature"), record))
      return *refused;
    return reply(200, {{"data", listing()}});
  }
  Service::Reply put(const std::string& token, const Service::Request& r) {
    std::lock_guard lock(mutex_);
    // Answered before the token is looked up, so the upload address survives a forced failure and
    // a retry can use it.
    if (auto k = knob("put")) return reply(*k, {});
    auto it = put_tokens_.find(token);
    if (it == put_tokens_.end()) return reply(403, {{"error", "EXPIRED"}});
    Snapshot* s = find(it->second);
    put_tokens_.erase(it);  // one time only
    s->blob = r.body;
    return reply(200, {});
  }
  void add_routes(const std::string& id) {
    service_.on("POST", prefix_ + "/snapshots/" + id + "/complete", [this, id](const Service::Request& r) {
      std::lock_guard lock(mutex_);
      if (auto k = knob("complete")) return reply(*k, {});
      auto j = r.json();
      nlohmann::ordered_json record;
      record["license_sub"] = j.at("license_sub");
      record["snapshot_id"] = id;
      if (auto refused = refuse_unsigned(j.at("nonce"), std::to_string(j.at("timestamp").get<std::uint64_t>()),
                                         j.at("signature"), record))
        return *refused;
      Snapshot* s = find(id);
      // On a mismatch the record stays uncompleted and so stays out of the listings.
      if (!s || hex_sha(s->blob) != s->sha256) return reply(409, {{"error", "DIGEST_MISMATCH"}});
      s->completed = true;
      return reply(200, {});
    });
    service_.on("GET", prefix_ + "/snapshots/" + id + "/download", [this, id](const Service::Request& r) {
      std::lock_guard lock(mutex_);
      if (auto k = knob("download_url")) return reply(*k, {});
      nlohmann::ordered_json record;
      record["license_sub"] = r.params.at("license_sub");
      record["snapshot_id"] = r.params.at("snapshot_id");
      if (auto refused =
              refuse_unsigned(r.params.at("nonce"), r.params.at("timestamp"), r.params.at("signature"), record))
        return *refused;
      return reply(200, {{"download_url", one_time_get(id)}});
    });
    service_.on("GET", prefix_ + "/recovery/snapshots/" + id + "/download", [this, id](const Service::Request& r) {
      if (!bearer_ok(r)) return reply(401, {});
      std::lock_guard lock(mutex_);
      if (auto k = knob("download_url")) return reply(*k, {});
      return reply(200, {{"download_url", one_time_get(id)}});
    });
    service_.on("DELETE", prefix_ + "/snapshots/" + id, [this, id](const Service::Request& r) {
      std::lock_guard lock(mutex_);
      nlohmann::ordered_json record;
      record["license_sub"] = r.params.at("license_sub");
      if (auto refused =
              refuse_unsigned(r.params.at("nonce"), r.params.at("timestamp"), r.params.at("signature"), record))
        return *refused;
      // The snapshot's routes stay registered, so a second signed delete still answers 200.
      std::erase_if(snapshots_, [&](const Snapshot& s) { return s.id == id; });
      return reply(200, {});
    });
  }
  std::string one_time_get(const std::string& id) {
    const std::string token = crypto::random_uuid_v4();
    get_tokens_[token] = id;
    service_.on("GET", prefix_ + "/blob/get/" + token, [this, token](const Service::Request&) {
      std::chrono::milliseconds delay{0};
      Service::Reply out;
      {
        std::lock_guard lock(mutex_);
        delay = stall_;
        if (auto k = knob("get")) return reply(*k, {});
        auto it = get_tokens_.find(token);
        if (it == get_tokens_.end()) return reply(403, {{"error", "EXPIRED"}});
        Snapshot* s = find(it->second);
        // Spent as soon as the reply is built, so a client that retries after a stalled or cut
        // transfer gets 403.
        get_tokens_.erase(it);
        std::string blob = s ? s->blob : "";
        if (damage_ == Damage::Truncate) blob.resize(blob.size() / 2);
        // The length is unchanged, so only the digest shows the damage. A 5-byte blob has byte 2
        // changed here, and keeps 2 bytes under Truncate.
        if (damage_ == Damage::Flip && !blob.empty()) blob[blob.size() / 2] ^= 1;
        out = Service::Reply{200, blob, "application/octet-stream"};
        if (damage_ == Damage::CutOff) out.cut_after = blob.size() / 2;
      }
      // The delay travels with the reply instead of being slept here, so a stalled download does
      // not hold the mutex against other calls.
      out.delay = delay;
      return out;
    });
    return service_.url(prefix_ + "/blob/get/" + token);
  }

  Service& service_;
  std::string prefix_;
  std::string sub_;
  mutable std::mutex mutex_;
  std::vector<unsigned char> registered_;
  int registrations_ = 0;
  int bad_signatures_ = 0;
  int counter_ = 0;
  std::vector<Snapshot> snapshots_;
  std::map<std::string, std::string> put_tokens_;
  std::map<std::string, std::string> get_tokens_;
  std::map<std::string, std::deque<int>> knobs_;
  Damage damage_ = Damage::None;
  std::chrono::milliseconds stall_{0};
  bool forget_at_init_ = false;
};

}  // namespace backup_test
