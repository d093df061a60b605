#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "services/service_error.h"
#include "types/invoice.h"

// The SMTP transport over libcurl: one connection per message or test; implicit TLS, STARTTLS
// (never falling back to plain text) or no TLS; peers verified against the configured host with
// the trust of `apply_tls_trust`; PLAIN or LOGIN only, and a server that offers neither is
// refused rather than sent to without authentication.
namespace tolvarek_desktop::services::email {

enum class SmtpSecurity { None, ImplicitTls, StartTls };

struct SmtpOutcome {
  bool ok = false;
  bool timed_out = false;
  // The server answered 4xx: a refusal for now, "temporary refusal by the mail server ({code}): …".
  bool temporary = false;
  // The whole message was written after the server's go-ahead (354) and no reply to it came: it
  // may have been accepted all the same.
  bool maybe_delivered = false;
  std::string error;  // the client's text when not ok
};

class SmtpMailer {
 public:
  SmtpMailer(std::string host, long port, SmtpSecurity security, std::string username, std::string password);
  SmtpMailer(const SmtpMailer&) = default;
  SmtpMailer& operator=(const SmtpMailer&) = default;
  ~SmtpMailer();

  // The message (CRLF lines) from one sender to one recipient within `limit` (the whole exchange,
  // and each reply of the server, the one after the message and the one to QUIT included, never
  // more than kMaxExchange). `accepted`, when given, runs once the server has accepted the
  // message, only then, and before the connection is closed (QUIT and its reply), so that a
  // caller's own work after the send can overlap the close.
  SmtpOutcome send(const std::string& from_address, const std::string& to_address, const std::string& message,
                   std::chrono::milliseconds limit = kDefaultTimeout, const std::function<void()>& accepted = {}) const;
  // Connect, EHLO (STARTTLS and EHLO again), authenticate, NOOP, QUIT.
  SmtpOutcome test_session(std::chrono::milliseconds limit = kDefaultTimeout) const;

  const std::string& host() const { return host_; }
  long port() const { return port_; }
  SmtpSecurity security() const { return security_; }

  // Every exchange, whatever limit a caller asks for, ends within this: a server that never greets
  // (an implicit-TLS port reached with STARTTLS waits for our TLS hello as we wait for its
  // greeting) costs at most this long.
  static constexpr std::chrono::milliseconds kMaxExchange{30000};
  static constexpr std::chrono::milliseconds kDefaultTimeout = kMaxExchange;

 private:
  SmtpOutcome perform(const std::string* from, const std::string* to, const std::string* message,
                      std::chrono::milliseconds limit, const std::function<void()>& accepted) const;
  std::string host_;
  long port_;
  SmtpSecurity security_;
  std::string username_;
  std::string password_;
};

// "none", "ssl_tls", anything else STARTTLS (compared exactly).
SmtpSecurity smtp_security_mode(const std::string& text);

// Host, user name, password and sender all non-blank: else ValidationError "[smtp] smtp_not_configured".
Checked<void> check_smtp_configured(const tolvarek_types::InvoiceSettings& settings);

// The transport of the settings: the mode, the port (0-65535, "[smtp_port] invalid_smtp_port"),
// the credentials as stored. Credentials without TLS go only to a loopback host
// ("[smtp_security] tls_required_for_authentication").
Checked<SmtpMailer> build_smtp_mailer(const tolvarek_types::InvoiceSettings& settings);

// The account as a form holds it, over the stored settings: host, port, security, user name and
// sender replace the stored ones; an empty password keeps the stored one (a page never receives
// it). The typed password is wiped.
void apply_typed_smtp_account(tolvarek_types::InvoiceSettings& stored, tolvarek_types::InvoiceSettings& typed);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const std::string& host);

}  // namespace tolvarek_desktop::services::email
