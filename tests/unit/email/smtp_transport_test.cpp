#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "email/email_fixture.h"
#include "services/email/invoice_email.h"
#include "services/email/smtp_transport.h"

namespace tolvarek_test {
namespace {

using tolvarek_desktop::services::email::build_smtp_mailer;
using tolvarek_desktop::services::email::EmailEnvironment;
using tolvarek_desktop::services::email::is_loopback_host;
using tolvarek_desktop::services::email::SmtpMailer;
using tolvarek_desktop::services::email::SmtpSecurity;

class SmtpTest : public EmailFixture {};

// The SMTP test against each kind of listener, through the command.
TEST_F(SmtpTest, ConnectionTestPerListener) {
  struct Case {
    std::string listener;
    std::string security;
    bool ok;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"starttls", "starttls", true, ""},
      {"starttls", "STARTTLS", true, ""},
      {"starttls", "", true, ""},
      {"tls", "ssl_tls", true, ""},
      {"plain", "none", true, ""},
      {"wrongname", "starttls", false, "[smtp_test_connection]"},
      {"noauth", "starttls", false, "no supported authentication"},
      // Either mechanism alone will do.
      {"login_only", "starttls", true, ""},
      {"plain_only", "starttls", true, ""},
      {"plain", "starttls", false, "[smtp_test_connection]"},  // no STARTTLS offered: never falls back
  };
  for (const auto& c : cases) {
    auto s = smtp_settings(c.listener);
    s.smtp_security = c.security;
    save(s);
    const auto r = run("test_smtp_connection");
    EXPECT_EQ(r.ok, c.ok) << c.listener << "/" << c.security << ": " << r.value.dump();
    if (c.ok) {
      EXPECT_EQ(r.value, nlohmann::json({{"status", "ok"}, {"detail", "smtp connection tested via direct transport"}}));
    } else {
      EXPECT_NE(r.value.dump().find(c.error_part), std::string::npos) << c.listener << ": " << r.value.dump();
      EXPECT_TRUE(r.value.contains("Internal")) << r.value.dump();
    }
  }
}

TEST_F(SmtpTest, ConnectionTestRefusals) {
  auto wrong_password = smtp_settings("starttls");
  wrong_password.smtp_password = "not it";
  save(wrong_password);
  auto r = run("test_smtp_connection");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.value("Internal", "").find("[smtp_test_connection]"), std::string::npos) << r.value.dump();

  // A password with surrounding spaces is sent with them: so it no longer matches.
  auto spaced = smtp_settings("starttls");
  spaced.smtp_password = " " + smtp_.password() + " ";
  save(spaced);
  EXPECT_FALSE(run("test_smtp_connection").ok);

  struct Refusal {
    std::function<void(tolvarek_types::InvoiceSettings&)> change;
    nlohmann::json error;
  };
  const std::vector<Refusal> refusals = {
      {[](auto& s) { s.smtp_from_email = " "; }, {{"ValidationError", "[smtp] smtp_not_configured"}}},
      {[](auto& s) { s.smtp_password = "   "; }, {{"ValidationError", "[smtp] smtp_not_configured"}}},
      {[](auto& s) { s.smtp_host = ""; }, {{"ValidationError", "[smtp] smtp_not_configured"}}},
      {[](auto& s) { s.smtp_username = "\t "; }, {{"ValidationError", "[smtp] smtp_not_configured"}}},
      {[](auto& s) {
         s.smtp_security = "none";
         s.smtp_host = "192.0.2.1";
       },
       {{"ValidationError", "[smtp_security] tls_required_for_authentication"}}},
  };
  for (const auto& refusal : refusals) {
    auto s = smtp_settings("plain");
    refusal.change(s);
    // Written around the validator (which refuses some of these), as a hand-edited file would be.
    std::filesystem::create_directories(settings_file().parent_path());
    auto j = nlohmann::json::parse(tolvarek_types::to_json(s).dump());
    std::ofstream(settings_file()) << j.dump();
    EXPECT_EQ(run("test_smtp_connection").value, refusal.error);
  }
}

// The test takes the account as typed in the form, saved or not; an empty typed password stands
// for the stored one, which the page never receives. Nothing is saved by a test.
TEST_F(SmtpTest, ConnectionTestOfWhatIsTyped) {
  struct Case {
    std::string stored_listener;
    std::string stored_password;  // empty: the right one
    std::string typed_listener;
    std::string typed_password;  // "=": the right one
    bool ok;
  };
  const std::vector<Case> cases = {
      {"starttls", "", "noauth", "", false},          // typed server tested, not the stored one
      {"noauth", "", "starttls", "", true},           // stored password kept for an empty typed one
      {"starttls", "not it", "starttls", "=", true},  // typed password used
      {"starttls", "", "tls", "", true},              // typed port and security
      {"starttls", "", "starttls", "wrong", false},
  };
  for (const auto& c : cases) {
    auto stored = smtp_settings(c.stored_listener);
    if (!c.stored_password.empty()) stored.smtp_password = c.stored_password;
    save(stored);
    auto typed = smtp_settings(c.typed_listener);
    typed.smtp_password = c.typed_password == "=" ? smtp_.password() : c.typed_password;
    const auto r =
        run("test_smtp_connection", {{"settings", nlohmann::json::parse(tolvarek_types::to_json(typed).dump())}});
    EXPECT_EQ(r.ok, c.ok) << c.stored_listener << " -> " << c.typed_listener << ": " << r.value.dump();
    const auto kept = run("test_smtp_connection");
    EXPECT_EQ(kept.ok, c.stored_password.empty() && c.stored_listener != "noauth") << "the stored account is unchanged";
  }
}

// A host that would change the address libcurl reads (a path, user info, another port) is refused
// before connecting.
TEST_F(SmtpTest, HostNamesCannotRewriteTheAddress) {
  for (const std::string host : {"127.0.0.1/x", "user@127.0.0.1", "127.0.0.1?x", "127.0.0.1 #", "127.0.0.1%2f",
                                 "127.0.0.1\\x", "127.0.0.1\x7f"}) {
    auto s = smtp_settings("starttls");
    s.smtp_host = host;
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file()) << tolvarek_types::to_json(s).dump();
    EXPECT_EQ(run("test_smtp_connection").value,
              nlohmann::json({{"Internal", "[smtp_test_connection] invalid SMTP host name"}}))
        << host;
  }
}

TEST_F(SmtpTest, LockedVaultWithStoredPasswordIsNotConfigured) {
  use_listener("starttls");
  lock();
  EXPECT_EQ(run("test_smtp_connection").value, nlohmann::json({{"ValidationError", "[smtp] smtp_not_configured"}}));
}

// A server that never greets (a silent one, or an implicit-TLS port reached with STARTTLS, which
// waits for our TLS hello as we wait for its greeting) ends in a time-out within the limit, for
// the session test and the send alike; no exchange may be given more than 30 seconds.
TEST_F(SmtpTest, StalledServersEndInATimeOut) {
  struct Case {
    std::string listener;
    SmtpSecurity security;
  };
  const std::vector<Case> cases = {{"silent", SmtpSecurity::StartTls},
                                   {"silent", SmtpSecurity::ImplicitTls},
                                   {"silent", SmtpSecurity::None},
                                   {"tls", SmtpSecurity::StartTls},
                                   {"tls", SmtpSecurity::None}};
  const std::chrono::milliseconds limit(1500);
  for (const auto& c : cases) {
    const SmtpMailer mailer("127.0.0.1", smtp_.port(c.listener), c.security, smtp_.user(), smtp_.password());
    const auto tested = mailer.test_session(limit);
    EXPECT_FALSE(tested.ok) << c.listener;
    EXPECT_TRUE(tested.timed_out) << c.listener << ": " << tested.error;
    const auto sent = mailer.send("cabinet@example.org", "patient@example.org", "Subject: x\r\n\r\nx\r\n", limit);
    EXPECT_FALSE(sent.ok) << c.listener;
    EXPECT_TRUE(sent.timed_out) << c.listener << ": " << sent.error;
  }
  EXPECT_LE(SmtpMailer::kDefaultTimeout, std::chrono::seconds(30));
  EXPECT_LE(SmtpMailer::kMaxExchange, std::chrono::seconds(30));
  EXPECT_LE(EmailEnvironment{}.smtp_timeout, SmtpMailer::kMaxExchange);
}

// The hook of a send runs once the server holds the message, exactly once, and never for a send
// that fails; the outcome it sees is the one the send answers.
TEST_F(SmtpTest, AcceptedHookOnlyForDeliveredMessages) {
  struct Case {
    std::string listener;
    SmtpSecurity security;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"starttls", SmtpSecurity::StartTls, true}, {"tls", SmtpSecurity::ImplicitTls, true},
      {"plain", SmtpSecurity::None, true},        {"refuse", SmtpSecurity::None, false},
      {"noauth", SmtpSecurity::StartTls, false},  {"wrongname", SmtpSecurity::StartTls, false},
      {"plain", SmtpSecurity::StartTls, false}};
  for (const auto& c : cases) {
    const SmtpMailer mailer("127.0.0.1", smtp_.port(c.listener), c.security, smtp_.user(), smtp_.password());
    const std::size_t before = smtp_.count();
    int calls = 0;
    std::size_t held_at_call = 0;
    const auto sent = mailer.send("cabinet@example.org", "patient@example.org", "Subject: hook\r\n\r\nx\r\n",
                                  SmtpMailer::kDefaultTimeout, [&] {
                                    ++calls;
                                    held_at_call = smtp_.since(before).size();
                                  });
    EXPECT_EQ(sent.ok, c.delivered) << c.listener << ": " << sent.error;
    EXPECT_EQ(calls, c.delivered ? 1 : 0) << c.listener;
    if (c.delivered) {
      EXPECT_EQ(held_at_call, 1u) << c.listener;
    }
  }
}

// A server that takes the whole message and then never answers: the reply after the message and
// the QUIT of the close wait no longer than the limit each (libcurl's own wait is two minutes per
// reply). The bound below is many times what the limit allows and far under libcurl's own wait.
TEST_F(SmtpTest, ASilenceAfterTheMessageEndsWithinTheLimit) {
  const SmtpMailer mailer("127.0.0.1", smtp_.port("stall_data"), SmtpSecurity::None, smtp_.user(), smtp_.password());
  int accepted = 0;
  auto pending = std::async(std::launch::async, [&] {
    return mailer.send("cabinet@example.org", "patient@example.org", "Subject: x\r\n\r\nx\r\n",
                       std::chrono::milliseconds(1000), [&] { ++accepted; });
  });
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the send still waits on the server's silence";
  const auto sent = pending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_TRUE(sent.timed_out) << sent.error;
  // Every byte went out after the server's go-ahead: the server may hold the message.
  EXPECT_TRUE(sent.maybe_delivered) << sent.error;
  EXPECT_FALSE(sent.temporary);
  EXPECT_EQ(accepted, 0);
}

// A 4xx reply is a refusal for now, whichever command it answers; a 5xx one, and a silence before
// the message, are not; only a message written whole may have been delivered.
TEST_F(SmtpTest, TemporaryRefusalsAreToldApart) {
  struct Case {
    std::string listener;
    bool temporary;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"later_rcpt", true, "(450)"}, {"later_data", true, "(451)"}, {"refuse", false, ""}, {"silent", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listener);
    const SmtpMailer mailer("127.0.0.1", smtp_.port(c.listener), SmtpSecurity::None, smtp_.user(), smtp_.password());
    const auto sent =
        mailer.send("cabinet@example.org", "patient@example.org", "Subject: x\r\n\r\nx\r\n", std::chrono::seconds(2));
    EXPECT_FALSE(sent.ok);
    EXPECT_EQ(sent.temporary, c.temporary) << sent.error;
    EXPECT_FALSE(sent.maybe_delivered) << sent.error;
    if (c.temporary) {
      EXPECT_EQ(sent.error.rfind("temporary refusal by the mail server " + c.code + ": ", 0), 0u) << sent.error;
    } else {
      EXPECT_EQ(sent.error.find("temporary"), std::string::npos) << sent.error;
    }
  }
}

TEST(SmtpHosts, LoopbackOnly) {
  for (const std::string host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const std::string host : {"128.0.0.1", "127.0.0.1.example.org", "localhost.example.org", "10.0.0.1", "127.0.0",
                                 "127.0.0.1.1", "127.0.0.256", "::2", "[::2]", ""})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(SmtpPorts, RangeIsChecked) {
  tolvarek_types::InvoiceSettings s;
  s.smtp_host = "127.0.0.1";
  for (const std::int64_t port : {-1LL, 65536LL}) {
    s.smtp_port = port;
    auto m = build_smtp_mailer(s);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "[smtp_port] invalid_smtp_port");
  }
  s.smtp_port = 0;
  EXPECT_TRUE(build_smtp_mailer(s));
  s.smtp_port = 65535;
  EXPECT_TRUE(build_smtp_mailer(s));
}

}  // namespace
}  // namespace tolvarek_test
