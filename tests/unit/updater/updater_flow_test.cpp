// The whole self-update flow against an HTTPS server on 127.0.0.1: signed manifest, signed
// download, replacement of a stand-in executable, and every refusal on the way.
#include "services/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "services/vault/vault_busy_guard.h"
#include "updater/updater_test_support.h"

namespace tolvarek_desktop::services::updater {
namespace {

using tolvarek_test::updater::b64;
using tolvarek_test::updater::bytes_of;
using tolvarek_test::updater::LoopbackHttpsServer;
using tolvarek_test::updater::ReleaseKey;
using tolvarek_test::updater::TestPki;

// The manifest's own signature is served at this path with `.minisig` added.
constexpr const char* kManifestPath = "/tolvarek-downloads/latest.json";

// A missing file reads as empty text, so a lost executable fails the content checks instead of
// stopping the test.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pattern repeats every 251 bytes, which does not fit evenly into power-of-two buffers, so a
// lost or repeated block shifts the content and shows. With seed 'a' (97), byte 0 is 97, byte 1 is
// 97 + 31 = 128, and byte 9 is 97 + 279 % 251 = 125.
std::string payload_of(std::size_t size, char seed) {
  std::string p(size, '\0');
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>(seed + i * 31 % 251);
  return p;
}

class UpdaterFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without certificates each test
    // reports this reason instead of a confusing connection error.
    ASSERT_TRUE(TestPki::get().ok()) << "the openssl tool could not make the test certificates";
    exe_ = dir_.path() / "tolvarek";
    std::ofstream(exe_, std::ios::binary) << "old executable";
    ::chmod(exe_.c_str(), 0755);
  }

  // Built anew at each call, so a test can change one setting and leave the others valid. The
  // platform is fixed and not taken from the machine, which keeps the results the same on any
  // processor; version 0.3.2 is the baseline the offers are compared with.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.url(kManifestPath);
    c.public_key = key_.public_key_setting();
    c.current_version = "0.3.2";
    c.platform = "linux-x86_64";
    // Names the test authority, without which the loopback server's certificate would be refused.
    c.ca_file = TestPki::get().ca_file();
    c.executable_path = exe_.string();
    return c;
  }

  // `file_signature` is the Base64 of a signature file for the payload. The url is built from the
  // version in the same way as in `publish`, and the two must stay in step. The second platform is
  // there to show that foreign entries are carried along unharmed.
  std::string manifest_for(const std::string& version, const std::string& file_signature) const {
    nlohmann::json m = {
        {"version", version},
        {"notes", "Corrections et améliorations"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url("/tolvarek-" + version)}, {"signature", file_signature}}},
          {"darwin-aarch64", {{"url", "https://elsewhere.example/x"}, {"signature", "eA=="}}}}}};
    // Signatures cover the exact text, spacing included, so a caller must sign and serve this same
    // string and not dump the JSON again.
    return m.dump(2);
  }

  // Serves a release of `payload` with a manifest and both signatures made by `key_`.
  void publish(const std::string& version, const std::string& payload) {
    server_.serve("/tolvarek-" + version, payload);
    // The payload is signed first because its signature is part of the manifest, which is then
    // signed as a whole.
    serve_manifest(manifest_for(version, b64(key_.sign(payload))));
  }
  // Without `signer` the fixture's key signs, which is the one `config` trusts. Serving a path
  // again replaces its earlier answer, so tests call this first and then overwrite the part they
  // want to spoil.
  void serve_manifest(const std::string& manifest, const ReleaseKey* signer = nullptr) {
    server_.serve(kManifestPath, manifest, "application/json");
    server_.serve(std::string(kManifestPath) + ".minisig", (signer ? *signer : key_).sign(manifest), "text/plain");
  }

  // Expects a newer release. An error is recorded and std::get then throws, which ends the test; a
  // missing offer is recorded and replaced by an empty one, so the caller's later checks still
  // run.
  UpdateOffer expect_offer(const Updater& u) {
    auto r = u.check();
    if (auto* e = std::get_if<UpdateError>(&r)) ADD_FAILURE() << e->message;
    auto& offer = std::get<std::optional<UpdateOffer>>(r);
    if (!offer) ADD_FAILURE() << "no update offered";
    return offer.value_or(UpdateOffer{});
  }

  UpdateError expect_check_error(const Updater& u) {
    auto r = u.check();
    if (!std::holds_alternative<UpdateError>(r)) {
      ADD_FAILURE() << "the check succeeded";
      return {UpdateError::Kind::Config, ""};
    }
    return std::get<UpdateError>(r);
  }

  tolvarek_test::TempDir dir_;
  std::filesystem::path exe_;
  ReleaseKey key_;
  // Declared last and so destroyed first, before the key and the directory the tests use with it.
  LoopbackHttpsServer server_;
};

TEST_F(UpdaterFlowTest, NoUpdateWhenTheManifestIsNotNewer) {
  for (const char* version : {"0.3.2", "0.3.1", "v0.3.2", "0.3.2-rc.1", "0.3.2+rebuild"}) {
    SCOPED_TRACE(version);
    // The signatures are valid for each version, so only the version order can hold back the
    // offer.
    publish(version, "payload");
    // Being up to date is a success holding an empty optional and not an error, so both layers are
    // checked. The versions cover equal, older, `v`-prefixed, pre-release and build-tagged forms
    // of 0.3.2.
    auto r = Updater(config()).check();
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(r)) << std::get<UpdateError>(r).message;
    EXPECT_FALSE(std::get<std::optional<UpdateOffer>>(r).has_value());
  }
}

TEST_F(UpdaterFlowTest, NewerReleaseIsOfferedDownloadedVerifiedAndInstalled) {
  // 307217 bytes: too many for one small read, and not a round number, so the last chunk is likely
  // to be a partial one.
  const std::string payload = payload_of(300 * 1024 + 17, 'a');
  // 0.3.10 is newer than 0.3.2 only when the parts are compared as numbers, which makes this offer
  // a check of the order as well.
  publish("0.3.10", payload);
  Updater updater(config());
  UpdateOffer offer = expect_offer(updater);
  EXPECT_EQ(offer.current_version, "0.3.2");
  EXPECT_EQ(offer.version, "0.3.10");
  EXPECT_EQ(offer.date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer.body, "Corrections et améliorations");
  // The offer keeps the whole manifest, including entries for other platforms.
  EXPECT_EQ(offer.raw_json["platforms"]["darwin-aarch64"]["url"], "https://elsewhere.example/x");
  EXPECT_EQ(server_.hits("/tolvarek-0.3.10"), 0);  // checking downloads nothing

  std::vector<DownloadEvent> events;
  auto downloaded = updater.download(offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(std::holds_alternative<VerifiedRelease>(downloaded)) << std::get<UpdateError>(downloaded).message;
  // At least one Started, one Progress and one Finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, payload.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t total = 0;
  // Skips the first and the last event. Writing `i + 1 < size` avoids subtracting from an unsigned
  // size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    total += events[i].chunk_length;
  }
  // Chunk lengths are increments and not running totals, so their sum must equal the announced
  // length.
  EXPECT_EQ(total, payload.size());
  EXPECT_EQ(read_file(exe_), "old executable");  // downloading installs nothing

  // `install` takes the VerifiedRelease that a successful `download` returns, so check, download
  // and install have to run in this order.
  ASSERT_EQ(updater.install(std::get<VerifiedRelease>(downloaded)), std::nullopt);
  EXPECT_EQ(read_file(exe_), payload);
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The new file keeps the mode set on the old one in SetUp.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UpdaterFlowTest, PrehashedAndLegacySignaturesBothInstall) {
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed);
    // A different seed in each round, so the second round cannot pass on the file installed by the
    // first.
    const std::string payload = payload_of(5000, prehashed ? 'p' : 'l');
    ReleaseKey::SignOptions o;
    o.prehashed = prehashed;
    // `publish` signs with the default options, so the steps are written out here to choose the
    // algorithm for the payload. The manifest itself is signed in the default way in both rounds.
    server_.serve("/tolvarek-0.4.0", payload);
    serve_manifest(manifest_for("0.4.0", b64(key_.sign(bytes_of(payload), o))));
    Updater updater(config());
    // The progress callback is optional. The second round is offered 0.4.0 again because the
    // running version comes from the config and not from the installed file.
    auto downloaded = updater.download(expect_offer(updater), nullptr);
    ASSERT_TRUE(std::holds_alternative<VerifiedRelease>(downloaded)) << std::get<UpdateError>(downloaded).message;
    ASSERT_EQ(updater.install(std::get<VerifiedRelease>(downloaded)), std::nullopt);
    EXPECT_EQ(read_file(exe_), payload);
  }
}

TEST_F(UpdaterFlowTest, ManifestWithoutAValidSignatureIsRefusedBeforeAnythingIsRead) {
  ReleaseKey other;
  const std::string payload = "new executable";
  // The payload's signature inside the manifest is valid, so each refusal below comes from the
  // manifest's own signature.
  const std::string manifest = manifest_for("9.0.0", b64(key_.sign(payload)));
  server_.serve("/tolvarek-9.0.0", payload);
  struct Case {
    const char* name;
    std::function<void()> serve;
    UpdateError::Kind kind;
    std::string message_start;
  };
  // Each case first serves the manifest with a signature and then spoils one part, so nothing is
  // left over from the case before. A signature that is present but wrong is a Signature error;
  // one that cannot be fetched is a Network error.
  const std::vector<Case> cases = {
      {"signed by another key", [&] { serve_manifest(manifest, &other); }, UpdateError::Kind::Signature,
       "the update manifest's signature is not valid: the signature was made with another key"},
      {"altered after signing",
       [&] {
         serve_manifest(manifest);
         std::string altered = manifest;
         // nlohmann::json writes object keys in sorted order, so the first "9.0.0" is the one in
         // the download url, ahead of the version field. The length stays the same and a single
         // character differs, while the signature still belongs to the original text.
         altered.replace(altered.find("9.0.0"), 5, "9.0.1");
         server_.serve(kManifestPath, altered, "application/json");
       },
       UpdateError::Kind::Signature,
       "the update manifest's signature is not valid: the signature does not match the data"},
      {"signature file damaged",
       [&] {
         serve_manifest(manifest);
         server_.serve(std::string(kManifestPath) + ".minisig", "untrusted comment: x\n", "text/plain");
       },
       UpdateError::Kind::Signature,
       "the update manifest's signature is not valid: the signature is not a minisign signature"},
      {"no signature published",
       [&] {
         serve_manifest(manifest);
         server_.route(std::string(kManifestPath) + ".minisig",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
       },
       UpdateError::Kind::Network,
       "the update manifest's signature could not be fetched: the server answered with status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    UpdateError e = expect_check_error(Updater(config()));
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message.rfind(c.message_start, 0), 0u) << e.message;
  }
  // No case got as far as asking for the payload.
  EXPECT_EQ(server_.hits("/tolvarek-9.0.0"), 0);
}

TEST_F(UpdaterFlowTest, DownloadWithoutAValidSignatureIsRefusedAndNothingInstalls) {
  ReleaseKey other;
  const std::string payload = "new executable";
  ReleaseKey::SignOptions altered_comment;
  altered_comment.trusted_comment_shown = "timestamp:1\tfile:other";
  struct Case {
    const char* name;
    std::string file_signature;
    std::string message_start;
  };
  // The manifests are validly signed in these cases, so the check offers the release and the fault
  // appears only once the payload is verified.
  const std::vector<Case> cases = {
      {"signature of other bytes", b64(key_.sign(std::string("old executable"))),
       "the update's signature is not valid: the signature does not match the data"},
      {"signed by another key", b64(other.sign(payload)),
       "the update's signature is not valid: the signature was made with another key"},
      {"trusted comment altered", b64(key_.sign(bytes_of(payload), altered_comment)),
       "the update's signature is not valid: the signature's trusted comment has been altered"},
  };
  // The served payload stays the same throughout; only the signature named in the manifest
  // changes.
  server_.serve("/tolvarek-1.0.0", payload);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(manifest_for("1.0.0", c.file_signature));
    Updater updater(config());
    std::vector<DownloadEvent> events;
    auto r = updater.download(expect_offer(updater), [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(std::holds_alternative<UpdateError>(r));
    EXPECT_EQ(std::get<UpdateError>(r).kind, UpdateError::Kind::Signature);
    EXPECT_EQ(std::get<UpdateError>(r).message.rfind(c.message_start, 0), 0u) << std::get<UpdateError>(r).message;
    ASSERT_FALSE(events.empty());
    // The bytes did arrive and progress was reported, but Finished must not be sent for a payload
    // that fails verification, since a listener would take it for success.
    EXPECT_NE(events.back().kind, DownloadEvent::Kind::Finished);
  }
  EXPECT_EQ(read_file(exe_), "old executable");
}

TEST_F(UpdaterFlowTest, TruncatedDownloadFails) {
  const std::string payload = payload_of(200000, 't');
  publish("1.0.0", payload);
  // Announces the whole length, sends half, then drops the connection.
  server_.route("/tolvarek-1.0.0", [payload](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(payload.size(), "application/octet-stream",
                             [payload](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // With 200000 bytes announced, the first call writes 100000 from
                               // offset 0. The next call starts at offset 100000, which is the
                               // half-way mark, and returning false there ends the transfer early.
                               if (offset >= payload.size() / 2) return false;
                               sink.write(payload.data() + offset, payload.size() / 2 - offset);
                               return true;
                             });
  });
  Updater updater(config());
  std::vector<DownloadEvent> events;
  auto r = updater.download(expect_offer(updater), [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(std::holds_alternative<UpdateError>(r));
  EXPECT_EQ(std::get<UpdateError>(r).kind, UpdateError::Kind::Download);
  // Only the start is fixed, as the rest describes the transport failure.
  EXPECT_EQ(std::get<UpdateError>(r).message.rfind("the update could not be downloaded: ", 0), 0u);
  ASSERT_FALSE(events.empty());
  // The Started event carries the announced length, so it shows the full 200000 although only half
  // arrives.
  EXPECT_EQ(events.front().content_length, payload.size());
  EXPECT_NE(events.back().kind, DownloadEvent::Kind::Finished);
}

TEST_F(UpdaterFlowTest, ServerErrorsAndOversizedAnswersFail) {
  server_.route(kManifestPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  UpdateError e = expect_check_error(Updater(config()));
  EXPECT_EQ(e.kind, UpdateError::Kind::Network);
  EXPECT_EQ(e.message, "the update manifest could not be fetched: the server answered with status 500");

  // Serves a good manifest again in place of the status 500 answer, so the check passes and only
  // the download meets the 503.
  publish("1.0.0", "payload");
  server_.route("/tolvarek-1.0.0", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  Updater updater(config());
  auto r = updater.download(expect_offer(updater), nullptr);
  ASSERT_TRUE(std::holds_alternative<UpdateError>(r));
  EXPECT_EQ(std::get<UpdateError>(r).message,
            "the update could not be downloaded: the server answered with status 503");

  publish("1.0.0", std::string(5000, 'x'));
  UpdaterConfig small = config();
  // 5000 bytes are served against a limit of 4096. The release is still offered, and the limit
  // stops it during the download.
  small.max_download_bytes = 4096;
  Updater limited(small);
  r = limited.download(expect_offer(limited), nullptr);
  ASSERT_TRUE(std::holds_alternative<UpdateError>(r));
  EXPECT_EQ(std::get<UpdateError>(r).message,
            "the update could not be downloaded: the response is larger than 4096 bytes");
}

TEST_F(UpdaterFlowTest, ServerWithAnUntrustedCertificateIsRefused) {
  publish("1.0.0", "payload");
  for (const std::string& ca : {TestPki::get().other_ca_file(), std::string()}) {
    SCOPED_TRACE(ca.empty() ? "system roots" : "another authority");
    UpdaterConfig c = config();
    c.ca_file = ca;
    UpdateError e = expect_check_error(Updater(c));
    EXPECT_EQ(e.kind, UpdateError::Kind::Network);
    EXPECT_NE(e.message.find("certificate is not trusted"), std::string::npos) << e.message;
  }
  // The certificate is refused during the TLS handshake, before a request is sent, so the server
  // never sees the manifest path asked for.
  EXPECT_EQ(server_.hits(kManifestPath), 0);
}

TEST_F(UpdaterFlowTest, RedirectsMayNotLeaveHttps) {
  publish("1.0.0", "payload");
  server_.route(kManifestPath, [](const httplib::Request&, httplib::Response& res) {
    // The server's first answer comes over HTTPS, but it points to a plain HTTP address, which
    // must end the check with an error.
    res.set_redirect("http://127.0.0.1:9/latest.json");
  });
  UpdateError e = expect_check_error(Updater(config()));
  EXPECT_EQ(e.kind, UpdateError::Kind::Network);
  EXPECT_EQ(e.message.rfind("the update manifest could not be fetched: ", 0), 0u);
  // An HTTPS redirect is followed.
  std::string manifest = manifest_for("1.0.0", b64(key_.sign(std::string("payload"))));
  // The manifest is served at the redirect's target, while its signature stays beside the
  // configured address. The signature is therefore looked up from the endpoint and not from where
  // the redirect led. `serve_manifest` does not fit here, as it would answer at the configured
  // path directly.
  server_.serve("/mirror/latest.json", manifest, "application/json");
  server_.serve(std::string(kManifestPath) + ".minisig", key_.sign(manifest), "text/plain");
  server_.route(kManifestPath, [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/mirror/latest.json"));
  });
  EXPECT_EQ(expect_offer(Updater(config())).version, "1.0.0");
}

TEST_F(UpdaterFlowTest, SettingsThatCannotBeTrustedAreRefused) {
  publish("1.0.0", "payload");
  struct Case {
    std::function<void(UpdaterConfig&)> change;
    std::string message;
  };
  // Each change spoils one setting of an otherwise working config, and a valid release is on
  // offer, so the setting alone causes the refusal. Key errors are the key parser's own text with
  // "update key: " in front.
  const std::vector<Case> cases = {
      {[](UpdaterConfig& c) { c.public_key.clear(); }, "update key: no update public key is configured"},
      {[](UpdaterConfig& c) { c.public_key = "garbage"; }, "update key: the public key is not valid Base64"},
      {[&](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:1/latest.json"; },
       "the update manifest address is not HTTPS: http://127.0.0.1:1/latest.json"},
      {[](UpdaterConfig& c) { c.current_version = "dev"; }, "the running version is not a release version: dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    UpdaterConfig conf = config();
    c.change(conf);
    UpdateError e = expect_check_error(Updater(conf));
    EXPECT_EQ(e.kind, UpdateError::Kind::Config);
    EXPECT_EQ(e.message, c.message);
  }
  // A release for another platform only.
  UpdaterConfig conf = config();
  // The settings are well formed here and the manifest is authentic; it just lacks this platform,
  // so the kind is Manifest and not Config.
  conf.platform = "linux-riscv64";
  UpdateError e = expect_check_error(Updater(conf));
  EXPECT_EQ(e.kind, UpdateError::Kind::Manifest);
  EXPECT_EQ(e.message, "the update manifest has no release for linux-riscv64");
}

TEST_F(UpdaterFlowTest, InstallIsRefusedWhileAVaultOperationRuns) {
  publish("1.0.0", "new executable");
  Updater updater(config());
  auto downloaded = updater.download(expect_offer(updater), nullptr);
  ASSERT_TRUE(std::holds_alternative<VerifiedRelease>(downloaded));
  {
    // The guard marks a vault operation as running until the end of this block. Its text is quoted
    // in the refusal, so the user can see what to wait for.
    services::VaultBusyGuard busy("key migration");
    auto refused = updater.install(std::get<VerifiedRelease>(downloaded));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, UpdateError::Kind::VaultBusy);
    EXPECT_EQ(refused->message,
              "cannot install the update while a vault operation is running (key migration); try again when it has "
              "finished");
    // Checked while the guard is still held: the refusal must come before the executable is
    // touched.
    EXPECT_EQ(read_file(exe_), "old executable");
  }
  // The same verified release is used again: a refusal does not use it up, so trying later needs
  // no second download.
  EXPECT_EQ(updater.install(std::get<VerifiedRelease>(downloaded)), std::nullopt);
  EXPECT_EQ(read_file(exe_), "new executable");
}

}  // namespace
}  // namespace tolvarek_desktop::services::updater
