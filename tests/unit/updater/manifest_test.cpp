// Release version order and the update manifest reader.
#include "services/updater/manifest.h"

#include <gtest/gtest.h>

#include "services/updater/version.h"

namespace tolvarek_desktop::services::updater {
namespace {

// Returns 99 when either text does not parse. That lies outside -1 to 1, so it matches neither an
// expected result nor its negation, and the failure message names both texts.
int cmp(const std::string& a, const std::string& b) {
  auto x = parse_release_version(a), y = parse_release_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  if (!x || !y) return 99;
  return compare_release_versions(*x, *y);
}

TEST(ReleaseVersionOrder, NewerOnlyWhenGreater) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Numbers compare as numbers: 0.3.10 is above 0.3.2, though as text "10" sorts before "2". A
  // pre-release ranks below its release, a numeric identifier below a word (alpha.1 before
  // alpha.beta), and a shorter list below its own extension. A leading `v` and build data after
  // `+` do not count. The last case uses the largest unsigned 64-bit number.
  const Case cases[] = {
      {"0.3.2", "0.3.2", 0},
      {"0.3.10", "0.3.2", 1},
      {"0.3.2", "0.3.10", -1},
      {"1.0.0", "0.99.99", 1},
      {"v0.3.3", "0.3.2", 1},
      {"0.3.2+build.7", "0.3.2", 0},
      {"0.3.3-beta.1", "0.3.3", -1},
      {"0.3.3-beta.1", "0.3.2", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(cmp(c.a, c.b), c.expected);
    // Each pair is also compared the other way round, which must give the exact negative, so the
    // results have to be -1, 0 and 1 and not just any sign.
    EXPECT_EQ(cmp(c.b, c.a), -c.expected);
  }
}

TEST(ReleaseVersionOrder, RefusesWhatIsNotAReleaseVersion) {
  // Three numbers are required, without leading zeros, surrounding spaces or empty parts, and a
  // pre-release or build mark needs something after it. The last entry is 2^64, one more than the
  // largest number accepted in the order test, so it must be refused and not wrap to 0.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "1.0.0+", "a.b.c",
                          " 1.0.0", "1.0.0 ", "1..0", "-1.0.0", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_release_version(bad).has_value());
  }
}

TEST(UpdateManifestReader, ReadsTheReleaseOfThisPlatform) {
  const std::string text = R"({"version":"0.3.3","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://dl.example/t-0.3.3","signature":"c2ln"},
                 "windows-x86_64":{"url":"https://dl.example/t.msi","signature":"eA=="}},"extra":1})";
  auto parsed = parse_update_manifest(text);
  // The message after `<<` is evaluated only when the check fails, and then the variant does hold
  // the error text.
  ASSERT_TRUE(std::holds_alternative<UpdateManifest>(parsed)) << std::get<std::string>(parsed);
  const auto& m = std::get<UpdateManifest>(parsed);
  EXPECT_EQ(m.version, "0.3.3");
  EXPECT_EQ(m.notes, "Corrections");
  EXPECT_EQ(m.pub_date, "2026-12-01T10:00:00Z");
  // Fields the reader does not know are no error and stay available in `raw`.
  EXPECT_EQ(m.raw["extra"], 1);
  auto release = release_for_platform(m, "linux-x86_64");
  ASSERT_TRUE(std::holds_alternative<PlatformRelease>(release));
  EXPECT_EQ(std::get<PlatformRelease>(release).url, "https://dl.example/t-0.3.3");
  EXPECT_EQ(std::get<PlatformRelease>(release).signature, "c2ln");
  // A platform without an entry is found out at lookup, not while parsing: the same manifest has
  // just served another platform.
  EXPECT_EQ(std::get<std::string>(release_for_platform(m, "linux-aarch64")),
            "the update manifest has no release for linux-aarch64");
#if defined(__x86_64__)
  // The key depends on the processor the test is built for, so it is compared only where the
  // expected text applies.
  EXPECT_EQ(current_platform_key(), "linux-x86_64");
#endif
}

TEST(UpdateManifestReader, RefusesBrokenManifests) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two texts fail before any field is looked at. A missing, an empty and a numeric
  // version share one message, while a text that is no release version is quoted back. In the
  // `notes` case the version is valid, so the wrong type of `notes` is what is reported.
  const std::vector<Case> cases = {
      {"{", "the update manifest is not valid JSON"},
      {"[]", "the update manifest is not a JSON object"},
      {R"({"platforms":{}})", "the update manifest has no version"},
      {R"({"version":"","platforms":{}})", "the update manifest has no version"},
      {R"({"version":3,"platforms":{}})", "the update manifest has no version"},
      {R"({"version":"latest","platforms":{}})", "the update manifest's version is not a release version: latest"},
      {R"({"version":"0.4.0","notes":5,"platforms":{}})", "the update manifest's `notes` is not a text"},
      {R"({"version":"0.4.0"})", "the update manifest has no platforms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_update_manifest(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(UpdateManifestReader, ReleaseEntriesNeedAnHttpsUrlAndASignature) {
  struct Case {
    std::string entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"signature":"c2ln"})", "the update manifest's release for linux-x86_64 has no url"},
      {R"({"url":"https://x/y"})", "the update manifest's release for linux-x86_64 has no signature"},
      {R"({"url":"http://x/y","signature":"c2ln"})", "the update's download address is not HTTPS: http://x/y"},
      {R"({"url":"file:///tmp/y","signature":"c2ln"})", "the update's download address is not HTTPS: file:///tmp/y"},
      {R"("https://x/y")", "the update manifest has no release for linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry is spliced into an otherwise valid manifest, which must still parse: entries are
    // judged only when `release_for_platform` picks one. A fault in another platform's entry
    // therefore does not block this platform. These manifests also show that `notes` and
    // `pub_date` may be absent.
    auto m = parse_update_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + c.entry + "}}");
    ASSERT_TRUE(std::holds_alternative<UpdateManifest>(m));
    // An entry that is a plain string, not an object, is reported as no release at all, while an
    // object with a gap is told which field it lacks.
    auto r = release_for_platform(std::get<UpdateManifest>(m), "linux-x86_64");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
  // The scheme is matched without regard to case. The signature "s" passes as well, because at
  // this stage it only has to be present; it is not decoded here.
  auto m = parse_update_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"HTTPS://X/y","signature":"s"}}})");
  EXPECT_TRUE(
      std::holds_alternative<PlatformRelease>(release_for_platform(std::get<UpdateManifest>(m), "linux-x86_64")));
}

}  // namespace
}  // namespace tolvarek_desktop::services::updater
