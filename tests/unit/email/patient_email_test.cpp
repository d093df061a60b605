/*
 * Checks free-text e-mails to a patient, then how sends behave when the server stays silent. The
 * first tests go through the send_patient_email command and compare the received messages or the
 * exact errors. The later ones call the service functions directly, because they need their own
 * time limit. The last test uses a local listener that accepts and says nothing: it waits until
 * eight invoice sends are stuck there, queries the database meanwhile, then releases them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/email_delivery.h"
#include "email/email_fixture.h"
#include "services/email/invoice_email.h"
#include "services/email/patient_email.h"
#include "support/log_capture.h"

namespace tolvarek_test {
namespace {

namespace email = tolvarek_desktop::services::email;

class PatientEmailTest : public EmailFixture {};

TEST_F(PatientEmailTest, SendsPlainAndHtmlBodiesAndRecordsNothing) {
  use_listener("starttls");
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  const auto before = smtp_.count();
  auto r = run("send_patient_email",
               {{"patientId", p}, {"subject", "  Rendez-vous \u00e9t\u00e9 "}, {"body", "Bonjour,\n\u00e0 demain."}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  r = run("send_patient_email", {{"patientId", p}, {"subject", "HTML"}, {"body", "<p>Bonjour &amp; merci</p>"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto got = smtp_.since(before, 2);
  ASSERT_EQ(got.size(), 2u);
  // The subject is sent with its outer spaces, although one made of nothing but spaces is refused,
  // as the next test shows.
  EXPECT_EQ(got[0]["headers"]["Subject"], "  Rendez-vous \u00e9t\u00e9 ");
  // With no attachment there is no multipart/mixed around the text: the alternative part is the
  // root.
  EXPECT_EQ(got[0]["tree"], nlohmann::json::array({{{"depth", 0}, {"content_type", "multipart/alternative"}},
                                                   {{"depth", 1}, {"content_type", "text/plain"}}}));
  EXPECT_EQ(got[0]["leaves"][0]["text"], "Bonjour,\n\u00e0 demain.");
  EXPECT_EQ(got[1]["leaves"][0]["text"], "Bonjour & merci");
  EXPECT_EQ(got[1]["leaves"][1]["content_type"], "text/html");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event"), 0);
}

TEST_F(PatientEmailTest, RefusalsInTheirOrder) {
  use_listener("plain");
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  const auto deleted = add_patient("Old", "One", "old@example.org");
  // Any value but NULL marks the patient as deleted; 'now' is plain text here, not a time. The row
  // still exists, yet the answer is the one for an unknown id.
  exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(deleted));
  const auto no_mail = add_patient("No", "Mail", "");
  struct Case {
    nlohmann::json args;
    nlohmann::json error;
  };
  const std::vector<Case> cases = {
      {{{"patientId", deleted}, {"subject", "s"}, {"body", "b"}},
       {{"NotFound", "patient not found: " + std::to_string(deleted)}}},
      {{{"patientId", 424242}, {"subject", "s"}, {"body", "b"}}, {{"NotFound", "patient not found: 424242"}}},
      {{{"patientId", p}, {"subject", "   "}, {"body", "b"}}, {{"ValidationError", "[subject] subject is empty"}}},
      {{{"patientId", p}, {"subject", "s"}, {"body", "\n"}}, {{"ValidationError", "[body] body is empty"}}},
      {{{"patientId", no_mail}, {"subject", "s"}, {"body", "b"}},
       {{"ValidationError", "[email] patient email is missing"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run("send_patient_email", c.args).value, c.error) << c.args.dump();
  auto s = smtp_settings("plain");
  s.smtp_password = "";
  // Written straight to the file, so the account without a password is what the command reads.
  std::ofstream(settings_file()) << tolvarek_types::to_json(s).dump();
  EXPECT_EQ(run("send_patient_email", {{"patientId", p}, {"subject", "s"}, {"body", "b"}}).value,
            nlohmann::json({{"ValidationError", "[smtp] smtp_not_configured"}}));
  use_listener("refuse");
  auto r = run("send_patient_email", {{"patientId", p}, {"subject", "s"}, {"body", "b"}});
  // The tag differs from the [send_email_smtp] of invoice sends, so an error tells which kind of
  // send failed.
  EXPECT_NE(r.value.value("Internal", "").find("[send_patient_email_smtp]"), std::string::npos) << r.value.dump();
  lock();
  EXPECT_EQ(run("send_patient_email", {{"patientId", p}, {"subject", "s"}, {"body", "b"}}).value,
            nlohmann::json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

// A server that never greets: the time limit answers (shortened here from 30 s).
TEST_F(PatientEmailTest, SilentServerTimesOut) {
  auto s = smtp_settings("plain");
  s.smtp_port = smtp_.port("silent");
  save(s);
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  // Has to exist before the send, or the time-out's log line would be missed.
  LogCapture logs;
  // The database is passed as a function that hands it over on request, not as an open connection.
  // The last argument is the shortened limit.
  auto r = email::send_patient_email(
      [this] { return tolvarek_desktop::services::Checked<tolvarek_desktop::db::Database>(*db_); },
      tolvarek_desktop::email_environment(app_, *state_), p, "s", "b", std::chrono::milliseconds(700));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "[send_patient_email] smtp send timed out");
  const auto timed_out = logs.with_message("send_patient_email timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].target, "patient_email");
}

// A listener that accepts connections and never answers; it counts what it holds and lets it all go
// when it ends (the client then sees the connection closed).
class HeldListener {
 public:
  // The address leaves the port at 0, so the system picks a free one and getsockname reads it
  // back. If a step fails, port_ stays 0 and no thread starts, which the test checks before going
  // on. The thread starts last, once fd_ is listening.
  HeldListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        // A failing accept is the thread's way out; the destructor brings it about by shutting the
        // socket down.
        if (conn < 0) return;
        std::lock_guard lock(mutex_);
        held_.push_back(conn);
      }
    });
  }
  // The order matters: shutting the socket down wakes the blocked accept, the join then waits for
  // the thread to end, and only after that are the connections closed, so none can be added behind
  // release().
  ~HeldListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
    release();
  }
  int port() const { return port_; }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Clearing the list keeps the destructor's second call from closing the same numbers again,
  // which might by then belong to other files or sockets.
  void release() {
    std::lock_guard lock(mutex_);
    for (const int conn : held_) ::close(conn);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards held_, which the accepting thread fills while the test reads its size.
  std::mutex mutex_;
  std::vector<int> held_;
};

// No pooled connection is held during an SMTP exchange: eight sends stalled on a silent server
// leave the pool free for others.
TEST_F(PatientEmailTest, StalledSendsHoldNoPooledConnection) {
  HeldListener silent;
  ASSERT_NE(silent.port(), 0);
  auto s = smtp_settings("plain");
  s.smtp_port = silent.port();
  save(s);
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  std::vector<std::int64_t> ids;
  // Gives each session its own day, 2026-03-01 to 2026-03-08. The fixed "0" before the digit
  // limits this to nine sessions.
  for (int i = 0; i < 8; ++i) ids.push_back(invoiced_session(p, "2026-03-0" + std::to_string(i + 1) + "T10h00"));
  auto env = tolvarek_desktop::email_environment(app_, *state_);
  // Far longer than the test: the sends end when the listener lets them go, never on their own.
  env.smtp_timeout = std::chrono::minutes(5);
  std::vector<std::future<bool>> sends;
  for (const auto id : ids) {
    // The async policy starts a thread for each send at once; a deferred one would not run before
    // get(). The id is copied because the loop variable is gone when the thread reads it.
    sends.push_back(std::async(std::launch::async, [&, id] {
      return static_cast<bool>(
          email::send_invoice_email_for_session(*db_, env, id, std::nullopt, std::nullopt, std::nullopt));
    }));
  }
  // Every send is connected and waiting on the server...
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the listener holds all eight. If sends kept pooled connections while waiting,
  // later ones could be stuck before connecting and the count would stay short.
  while (silent.held() < ids.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(silent.held(), ids.size());
  // ...and the pool still answers while all of them wait: none had to end to free a connection.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 8);
  // A wait of zero seconds only asks for the state: a time-out means the send is still running, so
  // the query above was answered during the stall.
  for (auto& f : sends) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  silent.release();
  // The closed connection ends each exchange before any greeting, so every send must report
  // failure.
  for (auto& f : sends) EXPECT_FALSE(f.get());
}

}  // namespace
}  // namespace tolvarek_test
