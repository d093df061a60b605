#include "services/email/smtp_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/secure_buffer.h"
#include "services/auth_http/entry.h"
#include "services/email/email_templates.h"

namespace tolvarek_desktop::services::email {

namespace {

struct Upload {
  const std::string* data = nullptr;
  std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  if (up->data == nullptr) return 0;
  const std::size_t room = size * count;
  const std::size_t n = std::min(room, up->data->size() - up->offset);
  std::memcpy(buffer, up->data->data() + up->offset, n);
  up->offset += n;
  return n;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Follows the server's replies (libcurl hands them to the header callback) to find the EHLO reply
// that authentication will use, and stops the exchange when it offers neither PLAIN nor LOGIN:
// libcurl would otherwise go on without authenticating.
struct ReplyWatch {
  int ehlo_index = 1;  // replies counted from 0: greeting, EHLO (, STARTTLS, EHLO)
  int completed = 0;
  bool in_ehlo = false;
  bool auth_ok = false;
  bool refused_no_auth = false;
  int last_code = 0;  // the code of the last complete reply
};

bool offers_usable_auth(const std::string& line) {
  // "250-AUTH PLAIN LOGIN", "250 AUTH=LOGIN"
  if (line.size() < 8) return false;
  std::string rest = line.substr(4);
  for (char& c : rest) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (rest.rfind("AUTH", 0) != 0 || (rest.size() > 4 && rest[4] != ' ' && rest[4] != '=')) return false;
  std::string mechs = " " + rest.substr(5) + " ";
  for (char& c : mechs) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return mechs.find(" PLAIN ") != std::string::npos || mechs.find(" LOGIN ") != std::string::npos;
}

std::size_t watch_reply(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* w = static_cast<ReplyWatch*>(user);
  const std::size_t n = size * count;
  const std::string line(buffer, n);
  if (line.size() < 3) return n;
  const bool last = line.size() == 3 || line[3] != '-';
  if (last && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' && line[2] >= '0' &&
      line[2] <= '9') {
    w->last_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  }
  if (w->completed == w->ehlo_index) {
    if (offers_usable_auth(line)) w->auth_ok = true;
    if (last) {
      ++w->completed;
      // A refused EHLO counts too: libcurl would fall back to HELO and skip authentication.
      if (!w->auth_ok) {
        w->refused_no_auth = true;
        return 0;  // aborts the transfer before any command is sent unauthenticated
      }
    }
    return n;
  }
  if (last) ++w->completed;
  return n;
}

// The reply code at the end of libcurl's text ("RCPT failed: 450"), else 0.
int code_in_error(const std::string& text) {
  const auto colon = text.rfind(": ");
  if (colon == std::string::npos || text.size() != colon + 5) return 0;
  int code = 0;
  for (std::size_t i = colon + 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

std::string url_host(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

bool host_is_safe(const std::string& host) {
  if (host.empty()) return false;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || c == '%') return false;
  }
  return true;
}

}  // namespace

SmtpMailer::SmtpMailer(std::string host, long port, SmtpSecurity security, std::string username, std::string password)
    : host_(std::move(host)),
      port_(port),
      security_(security),
      username_(std::move(username)),
      password_(std::move(password)) {}

SmtpMailer::~SmtpMailer() { crypto::secure_wipe(password_); }

SmtpOutcome SmtpMailer::send(const std::string& from_address, const std::string& to_address, const std::string& message,
                             std::chrono::milliseconds limit, const std::function<void()>& accepted) const {
  return perform(&from_address, &to_address, &message, limit, accepted);
}

SmtpOutcome SmtpMailer::test_session(std::chrono::milliseconds limit) const {
  return perform(nullptr, nullptr, nullptr, limit, {});
}

SmtpOutcome SmtpMailer::perform(const std::string* from, const std::string* to, const std::string* message,
                                std::chrono::milliseconds limit, const std::function<void()>& accepted) const {
  SmtpOutcome out;
  if (!host_is_safe(host_)) {
    out.error = "invalid SMTP host name";
    return out;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out.error = "cannot start the SMTP client";
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string scheme = security_ == SmtpSecurity::ImplicitTls ? "smtps://" : "smtp://";
  // The path is the name given with EHLO.
  const std::string url = scheme + url_host(host_) + ":" + std::to_string(port_) + "/localhost";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  const auto bounded = std::clamp(limit, std::chrono::milliseconds(1), kMaxExchange);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounded.count()));
  // The overall limit does not cover the wait for the reply to the end of the message nor the
  // QUIT of the close, which otherwise wait libcurl's own two minutes each: every reply waits no
  // longer than the limit (in whole seconds, at least one).
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                   static_cast<long>(std::max<std::int64_t>(1, (bounded.count() + 999) / 1000)));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  apply_tls_trust(curl);
  if (security_ == SmtpSecurity::StartTls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_USERNAME, username_.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  // Only these two; libcurl picks LOGIN when the server offers both.
  curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  ReplyWatch watch;
  watch.ehlo_index = security_ == SmtpSecurity::StartTls ? 3 : 1;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, watch_reply);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);

  struct curl_slist* rcpt = nullptr;
  Upload upload;
  std::string from_arg;
  if (message != nullptr) {
    from_arg = "<" + *from + ">";
    const std::string to_arg = "<" + *to + ">";
    rcpt = curl_slist_append(rcpt, to_arg.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from_arg.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    upload.data = message;
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  }
  const CURLcode code = curl_easy_perform(curl);
  // The outcome is known once the transfer ends; libcurl says QUIT only when the handle is closed.
  if (watch.refused_no_auth) {
    out.error = "the server offers no supported authentication mechanism (PLAIN or LOGIN)";
  } else if (code != CURLE_OK) {
    out.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    out.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // A 4xx reply says "not now": the page tells the practitioner to try again later. libcurl
    // names a refused recipient's code only in its text ("RCPT failed: 450").
    const int code_seen = watch.last_code >= 400 ? watch.last_code : code_in_error(out.error);
    out.temporary = code_seen >= 400 && code_seen < 500;
    // Every byte of the message went out and its reply never came: the server may hold it.
    out.maybe_delivered =
        message != nullptr && upload.offset == message->size() && !watch.refused_no_auth && watch.last_code == 354;
    if (out.temporary) {
      out.error = "temporary refusal by the mail server (" + std::to_string(code_seen) + "): " + out.error;
    }
  } else if (watch.completed <= watch.ehlo_index) {
    // No EHLO reply was seen, so nothing proves authentication took place.
    out.error = "no EHLO reply from the server";
  } else {
    out.ok = true;
    if (accepted) accepted();
  }
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  return out;
}

SmtpSecurity smtp_security_mode(const std::string& text) {
  if (text == "none") return SmtpSecurity::None;
  if (text == "ssl_tls") return SmtpSecurity::ImplicitTls;
  return SmtpSecurity::StartTls;
}

Checked<void> check_smtp_configured(const tolvarek_types::InvoiceSettings& s) {
  if (trim_space(s.smtp_host).empty() || trim_space(s.smtp_username).empty() || trim_space(s.smtp_password).empty() ||
      trim_space(s.smtp_from_email).empty())
    return ServiceError::validation_field("smtp", "smtp_not_configured");
  return {};
}

void apply_typed_smtp_account(tolvarek_types::InvoiceSettings& stored, tolvarek_types::InvoiceSettings& typed) {
  stored.smtp_host = typed.smtp_host;
  stored.smtp_port = typed.smtp_port;
  stored.smtp_security = typed.smtp_security;
  stored.smtp_username = typed.smtp_username;
  stored.smtp_from_email = typed.smtp_from_email;
  if (!typed.smtp_password.empty()) {
    crypto::secure_wipe(stored.smtp_password);
    stored.smtp_password = typed.smtp_password;
  }
  crypto::secure_wipe(typed.smtp_password);
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 2;  // "127" and the one after the first dot
  int value = -1;
  for (std::size_t i = 4; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (value < 0 || value > 255) return false;
      if (i < host.size()) ++parts;
      value = -1;
    } else if (host[i] >= '0' && host[i] <= '9') {
      value = (value < 0 ? 0 : value * 10) + (host[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4;
}

Checked<SmtpMailer> build_smtp_mailer(const tolvarek_types::InvoiceSettings& settings) {
  const SmtpSecurity mode = smtp_security_mode(settings.smtp_security);
  if (settings.smtp_port < 0 || settings.smtp_port > 65535)
    return ServiceError::validation_field("smtp_port", "invalid_smtp_port");
  // A password in clear text over the network only where nobody else can listen.
  if (mode == SmtpSecurity::None && !is_loopback_host(settings.smtp_host))
    return ServiceError::validation_field("smtp_security", "tls_required_for_authentication");
  return SmtpMailer(settings.smtp_host, static_cast<long>(settings.smtp_port), mode, settings.smtp_username,
                    settings.smtp_password);
}

}  // namespace tolvarek_desktop::services::email
