#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"

// The e-mail message as it goes on the wire: mailboxes, the text body with its optional HTML
// alternative, PDF attachments, and the RFC 5322 text with its MIME tree. Header values never
// carry a line break of their own, and text that is not plain ASCII is RFC 2047-encoded.
namespace tolvarek_desktop::services::email {

struct Mailbox {
  std::string display_name;  // empty: a bare address
  std::string address;
};

// A bare address, or a display name (optionally quoted) followed by the address in angle
// brackets. The error is the parser's description.
domain::Result<Mailbox, std::string> parse_mailbox(std::string_view text);

// The text body: plain text, and for an HTML body, its HTML after it.
struct EmailBodyPart {
  std::string plain;
  std::optional<std::string> html;
};
// A body written by hand: HTML when it holds both "<" and ">".
EmailBodyPart build_email_body_part(std::string_view body);
// A body rendered from a template, HTML when the template was (see InvoiceEmailTexts).
EmailBodyPart build_email_body_part(std::string_view body, bool is_html);

struct EmailAttachment {
  std::string filename;
  std::string content;
  std::string content_type = "application/pdf";
};

struct EmailMessage {
  Mailbox from;
  Mailbox to;
  std::string subject;
  EmailBodyPart body;
  // With attachments the body is the first part of a multipart/mixed container; without, and
  // when `mixed` is false, the multipart/alternative body is the message's content.
  std::vector<EmailAttachment> attachments;
  bool mixed = true;
};

// A header value on one logical line: each CR and LF becomes a space.
std::string single_line(std::string_view value);
// The value as it is written after "Subject: ": plain ASCII as it is, other text as encoded words,
// folded so that no line of the header is longer than 76 characters (78 for plain ASCII).
std::string encode_header_text(std::string_view value);
// "Sat, 19 Dec 2026 14:54:08 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point at);

// The whole message with CRLF line ends. `boundary` makes the n-th boundary (tests pin them).
std::string render_message(const EmailMessage& message, std::chrono::system_clock::time_point date,
                           const std::function<std::string(int)>& boundary = {});

}  // namespace tolvarek_desktop::services::email
