/*
 * Covers the support page link, the support e-mail and the diagnostics bundle that goes with it.
 * The first tests check the text builders against fixed strings. The fixture then runs the
 * commands through a dispatcher with a recording shell, which reports the URLs it was asked to
 * open and can be told to fail. The page takes a device identifier from config.toml when one can
 * be read. The e-mail flow makes the bundle first, then opens the mail link and the bundle folder,
 * and an opener that fails does not fail the command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "build_info.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "logging/pipeline.h"
#include "services/support/support.h"
#include "support/fake_app_handle.h"
#include "support/log_capture.h"
#include "support/test_app_state.h"
#include "test_env.h"

using namespace tolvarek_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using tolvarek_test::LogCapture;

TEST(SupportEncoding, FormEncodesWithSpacesAsPercentTwenty) {
  // Letters, digits and * - . _ pass through, while the other bytes tried here become % and two
  // upper-case hex digits. The work is per byte, so the two UTF-8 bytes of U+00E9 give %C3%A9. A
  // space is %20, never +, and ~ is escaped too.
  const std::pair<const char*, const char*> cases[] = {
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"\r\n", "%0D%0A"},
      {"\u00e9", "%C3%A9"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~/?&=#%:", "%7E%2F%3F%26%3D%23%25%3A"},
      {"", ""},
  };
  for (const auto& [input, encoded] : cases) {
    EXPECT_EQ(services::encode_query_value(input), encoded) << input;
  }
}

TEST(SupportUrl, DropsTrailingSlashesAndEncodesEveryValue) {
  services::SupportUrlContext ctx{"0.3.2", "linux-x86_64", "fr CA+x", "dev 1"};
  const std::string expected =
      "https://site.test/support?version=0.3.2&os=linux-x86_64&locale=fr%20CA%2Bx&device=dev%201";
  EXPECT_EQ(services::build_support_url("https://site.test", "/support", ctx), expected);
  // Three slashes at the end of the base vanish, leaving the path's own. An empty base, next,
  // gives a relative link, and an empty device still keeps its device= key.
  EXPECT_EQ(services::build_support_url("https://site.test///", "/support", ctx), expected);
  EXPECT_EQ(services::build_support_url("", "/support", {"1", "o", "en", ""}),
            "/support?version=1&os=o&locale=en&device=");
}

TEST(SupportEmail, SubjectAndBodyAreEncodedForMailto) {
  const std::string subject = services::support_email_subject("0.3.2");
  EXPECT_EQ(subject, "Support request - Tolvarek 0.3.2");
  const std::string body = services::support_email_body("/d/diagnostics-1", "/d/diagnostics-1/diagnostics.json");
  EXPECT_EQ(body,
            "Bonjour l'\u00e9quipe support Tolvarek,\r\n\r\nJe rencontre un probl\u00e8me avec l'application.\r\n"
            "Pouvez-vous m'aider ?\r\n\r\nDossier diagnostics : /d/diagnostics-1\r\n"
            "Fichier diagnostics : /d/diagnostics-1/diagnostics.json\r\n\r\nMerci.");
  const std::string mailto = services::build_support_mailto("help@site.test", subject, body);
  // rfind with position 0 can match at the very beginning only, so a result of 0 means the link
  // starts with this text.
  EXPECT_EQ(
      mailto.rfind(
          "mailto:help@site.test?subject=Support%20request%20-%20Tolvarek%200.3.2&body=Bonjour%20l%27%C3%A9quipe", 0),
      0u)
      << mailto;
  EXPECT_NE(mailto.find("m%27aider%20%3F%0D%0A%0D%0ADossier%20diagnostics%20%3A%20%2Fd%2Fdiagnostics-1%0D%0A"),
            std::string::npos);
  // Mail programs may show a + literally, and a raw space can cut the link short, so neither may
  // remain anywhere in it.
  EXPECT_EQ(mailto.find('+'), std::string::npos);
  EXPECT_EQ(mailto.find(' '), std::string::npos);
  EXPECT_TRUE(mailto.ends_with("%0D%0A%0D%0AMerci."));
}

// The state's directory has a space in its name, which travels through the bundle path into the
// mail and the folder link. config_dir_ is declared before app_, which takes its path, and is
// created here because write_config only writes the file.
class SupportCommands : public ::testing::Test {
 protected:
  SupportCommands()
      : config_dir_(dir_.path() / "config"),
        app_(dir_.str(), config_dir_.string()),
        state_(tolvarek_test::make_test_app_state((dir_.path() / "my data").string())) {
    fs::create_directories(config_dir_);
  }

  commands::CommandReply run(const char* name, const json& args = json::object()) { return run_with(app_, name, args); }
  // Both command groups are registered so that one test can compare the e-mail reply with the
  // export command's. The shell is a parameter so a test can bring its own in place of app_.
  commands::CommandReply run_with(runtime::AppHandle& app, const char* name, const json& args) {
    commands::CommandRegistry r;
    commands::register_support_commands(r);
    commands::register_diagnostics_commands(r);
    commands::Dispatcher d(
        std::move(r), [this] { return state_; }, app);
    return d.run(name, args);
  }

  void write_config(const std::string& toml) { std::ofstream(config_dir_ / "config.toml") << toml; }

  // Ends right after device=, and the caller appends the identifier; with none, the prefix is
  // already the whole URL. locale goes in unescaped, which suits plain codes such as "en".
  std::string page_prefix(const std::string& locale) const {
    return std::string(services::kSupportWebsiteUrl) +
           "/support?version=" + services::encode_query_value(build_info::kVersion) +
           "&os=" + services::support_os_name() + "&locale=" + locale + "&device=";
  }

  tolvarek_test::TempDir dir_;
  fs::path config_dir_;
  tolvarek_test::RecordingAppHandle app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(SupportCommands, SupportPageCarriesTheDeviceIdentifierWhenTheConfigHasOne) {
  // Whether the file is missing, of the wrong type, broken or not text, the page still opens, with
  // an empty device. The whole URL is compared, so in the case with an [auth] table nothing but
  // device_id may come out of the file.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},  // no file
      {"device_id = \"5b1e-77\"\n[auth]\ntoken = \"secret\"\n", "5b1e-77"},
      {"other = 1\n", ""},
      {"device_id = 42\n", ""},              // not the record's type
      {"device_id = \"unterminated\n", ""},  // does not parse
      {"device_id = \"\xff\"\n", ""},        // not text
  };
  for (const auto& [config, device] : cases) {
    SCOPED_TRACE(config.value_or("<no file>"));
    // Without this, the case with no file would pass only as long as it came first.
    fs::remove(config_dir_ / "config.toml");
    if (config) write_config(*config);
    // A new shell per round keeps the list of opened URLs to one entry.
    tolvarek_test::RecordingAppHandle app(dir_.str(), config_dir_.string());
    auto reply = run_with(app, "open_support_page", {{"locale", "en"}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, json(nullptr));
    EXPECT_EQ(app.opened_urls(), std::vector<std::string>{page_prefix("en") + device});
  }
  // Ties this test to 64-bit Linux.
  EXPECT_EQ(services::support_os_name(), "linux-x86_64");
}

TEST_F(SupportCommands, SupportPageOpenerFailureIsInternalAndNotLoggedAsOpened) {
  LogCapture logs;
  app_.fail_open_url("no browser found");
  auto reply = run("open_support_page", {{"locale", "fr"}});
  EXPECT_FALSE(reply.ok);
  // The opener's text is wrapped as an Internal error with the command's name in brackets. The
  // success line is written only once opening has worked.
  EXPECT_EQ(reply.value, (json{{"Internal", "[open_support_page] no browser found"}}));
  EXPECT_TRUE(logs.with_message("support page opened").empty());

  app_.fail_open_url(std::nullopt);
  ASSERT_TRUE(run("open_support_page", {{"locale", "fr"}}).ok);
  auto opened = logs.with_message("support page opened");
  // The same capture covers both calls, so one record also confirms that the failed one left none.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, "support");
}

TEST_F(SupportCommands, SupportEmailOpensMailAndAProperFolderUri) {
  auto reply = run("open_support_email");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const std::string bundle_dir = reply.value["bundle_dir"];
  ASSERT_NE(bundle_dir.find("my data"), std::string::npos);
  EXPECT_TRUE(fs::exists(reply.value["diagnostics_path"].get<std::string>()));
  EXPECT_EQ(reply.value["schema_version"], 1);

  // The order counts: mail first, folder second.
  const auto urls = app_.opened_urls();
  ASSERT_EQ(urls.size(), 2u);
  const std::string expected_mail = services::build_support_mailto(
      services::kSupportEmailAddress, services::support_email_subject(build_info::kVersion),
      services::support_email_body(bundle_dir, reply.value["diagnostics_path"].get<std::string>()));
  EXPECT_EQ(urls[0], expected_mail);
  EXPECT_NE(urls[0].find("my%20data"), std::string::npos);

  // The folder is a real URI: escaped, absolute, and naming the bundle folder.
  std::string escaped = bundle_dir;
  // Replaces one space per pass and ends because %20 contains none: "/my data" becomes
  // "/my%20data". Just spaces are handled, so the temporary path must hold no other character that
  // a URI escapes.
  for (std::size_t at; (at = escaped.find(' ')) != std::string::npos;) escaped.replace(at, 1, "%20");
  EXPECT_EQ(urls[1], "file://" + escaped);
}

TEST_F(SupportCommands, SupportEmailAnswersTheBundleEvenWhenNothingOpens) {
  LogCapture logs;
  app_.fail_open_url("no handler");
  auto reply = run("open_support_email");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // Both openings were attempted: a failed mail link does not skip the folder. The reply stays ok
  // because its content is the bundle, which exists either way.
  EXPECT_EQ(app_.opened_urls().size(), 2u);
  auto triggered = logs.with_message("support email flow triggered");
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0].target, "support");
  EXPECT_EQ(triggered[0].fields_object(), (json{{"bundle_dir", reply.value["bundle_dir"]}}));
  auto created = logs.with_message("diagnostics bundle created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].fields_object(),
            (json{{"bundle_dir", reply.value["bundle_dir"]}, {"diagnostics_path", reply.value["diagnostics_path"]}}));
  // Same record form as the export command.
  auto exported = run("export_diagnostics_bundle");
  ASSERT_TRUE(exported.ok);
  // Equal size, plus each exported key found in the reply, means the two key sets are the same.
  // Values are not compared, as this is a second export.
  EXPECT_EQ(reply.value.size(), exported.value.size());
  for (const auto& [key, _] : exported.value.items()) EXPECT_TRUE(reply.value.contains(key)) << key;
}

TEST_F(SupportCommands, SupportEmailWithoutBundleOpensNothing) {
  LogCapture logs;
  // Puts a plain file where the diagnostics directory belongs, so making a folder below it fails
  // with ENOTDIR, error 20 on Linux. The bundle comes before any opening, hence no URL and neither
  // log line.
  fs::remove_all(state_->diagnostics_dir);
  std::ofstream(state_->diagnostics_dir) << "x";
  auto reply = run("open_support_email");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json("Not a directory (os error 20)"));
  EXPECT_TRUE(app_.opened_urls().empty());
  EXPECT_TRUE(logs.with_message("diagnostics bundle created").empty());
  EXPECT_TRUE(logs.with_message("support email flow triggered").empty());
}

}  // namespace
