#include "services/email/mime_message.h"

#include <array>
#include <cstdio>
#include <span>
#include <utility>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "services/email/email_templates.h"

namespace tolvarek_desktop::services::email {

namespace {

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

bool is_ascii_printable(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e) {
      if (c != '\t') return false;
    }
  }
  return true;
}

// Where an address may not go: white space, controls, and the characters that delimit mailboxes.
bool bad_address_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '<':
    case '>':
    case '(':
    case ')':
    case '[':
    case ']':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"': return true;
    default: return false;
  }
}

std::optional<std::string> check_address(std::string_view address) {
  if (address.empty()) return std::string("empty address");
  for (const char c : address) {
    if (bad_address_char(static_cast<unsigned char>(c))) return std::string("invalid character in address");
  }
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string("missing '@' in address");
  if (address.find('@') != at) return std::string("more than one '@' in address");
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty()) return std::string("empty user part in address");
  if (domain.empty()) return std::string("empty domain in address");
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return std::string("invalid domain in address");
  return std::nullopt;
}

std::string strip(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Base64 with CRLF every 76 characters, as MIME bodies want it.
std::string base64_lines(std::string_view data) {
  const std::string flat = crypto::base64_encode(as_bytes(data));
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out += "\r\n";
  }
  return out;
}

std::string b_word(std::string_view chunk) {
  const std::string enc = crypto::base64_encode(as_bytes(chunk));
  return "=?UTF-8?B?" + enc + "?=";
}

// A header line carrying an encoded word is at most 76 characters long (RFC 2047); one without,
// 78 (RFC 5322).
constexpr std::size_t kEncodedLineMax = 76;
constexpr std::size_t kLineMax = 78;
constexpr std::size_t kWordOverhead = 12;  // "=?UTF-8?B?" and "?="

// Encoded words cut between characters, folded onto continuation lines. `used` is the length of
// the first line before the value ("Subject: " and the like); each word fills its line up to 76
// characters.
std::string encoded_words(std::string_view text, std::size_t used) {
  std::string out;
  std::size_t pos = 0;
  std::size_t line = used;
  while (pos < text.size()) {
    // Whole base64 quanta: 3 bytes of text for 4 characters.
    const std::size_t room = kEncodedLineMax > line + kWordOverhead ? kEncodedLineMax - line - kWordOverhead : 0;
    const std::size_t bytes = std::max<std::size_t>(room / 4 * 3, 3);
    std::size_t end = std::min(text.size(), pos + bytes);
    while (end < text.size() && end > pos && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    if (end == pos) end = std::min(text.size(), pos + bytes);
    const std::string word = b_word(text.substr(pos, end - pos));
    if (!out.empty()) {
      out += "\r\n ";
      line = 1;
    }
    out += word;
    line += word.size();
    pos = end;
  }
  return out;
}

// Plain ASCII folded at its spaces so that lines stay within 78 characters where a space allows.
std::string folded_ascii(std::string_view text, std::size_t used) {
  std::string out;
  std::size_t line = used;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = text.find(' ', pos + 1);
    if (next == std::string_view::npos) next = text.size();
    const std::string_view piece = text.substr(pos, next - pos);  // starts with its space, if any
    if (line + piece.size() > kLineMax && !out.empty() && piece.front() == ' ') {
      out += "\r\n";
      line = 0;
    }
    out.append(piece);
    line += piece.size();
    pos = next;
  }
  return out;
}

// Length of the last line of a header value that may hold folds.
std::size_t last_line_length(std::string_view value, std::size_t used) {
  const std::size_t fold = value.rfind("\r\n");
  return fold == std::string_view::npos ? used + value.size() : value.size() - fold - 2;
}

// A word that may stand in a phrase as it is (RFC 5322 atext, and nothing a decoder would take
// for an encoded word).
bool plain_atom(std::string_view word) {
  if (word.empty() || word.find("=?") != std::string_view::npos) return false;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// A display name that is not plain ASCII, as a phrase: its plain words as they are, each run of
// other words as encoded words (the spaces inside a run encoded with it, since a decoder drops
// the white space between two encoded words), folded between words to stay within 76 characters.
// Keeping the plain words out of the encoding also spares decoders that put a space between two
// adjacent encoded words of a phrase.
std::string encoded_phrase(std::string_view name, std::size_t used) {
  std::vector<std::pair<std::string, bool>> items;  // text, encoded
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find(' ', pos);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view word = name.substr(pos, end - pos);
    if (!word.empty()) {
      const bool plain = plain_atom(word);
      if (!plain && !items.empty() && items.back().second) {
        items.back().first += " ";
        items.back().first += word;
      } else {
        items.emplace_back(std::string(word), !plain);
      }
    }
    pos = end + 1;
  }
  std::string out;
  std::size_t line = used;
  for (const auto& [text, encoded] : items) {
    const std::size_t sep = out.empty() ? 0 : 1;
    std::string piece;
    if (encoded) {
      // Started on this line when a word of a few characters still fits, else on the next.
      if (line + sep + kWordOverhead + 8 > kEncodedLineMax && !out.empty()) {
        out += "\r\n";
        line = 0;
      }
      piece = encoded_words(text, line + (out.empty() ? 0 : 1));
    } else {
      piece = text;
      if (line + sep + piece.size() > kEncodedLineMax && !out.empty()) {
        out += "\r\n";
        line = 0;
      }
    }
    if (!out.empty()) out += " ";
    out += piece;
    line = last_line_length(out, used);
  }
  return out;
}

// `used`: the length of "From: " or "To: " before the mailbox.
std::string mailbox_header(const Mailbox& box, std::size_t used) {
  const std::string name = single_line(box.display_name);
  if (name.empty()) return box.address;
  std::string shown;
  std::size_t limit = kLineMax;
  if (is_ascii_printable(name) && name.find("=?") == std::string::npos) {
    std::string quoted = "\"";
    for (const char c : name) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    shown = folded_ascii(quoted + "\"", used);
  } else {
    shown = encoded_phrase(name, used);
    limit = kEncodedLineMax;
  }
  const std::string address = "<" + box.address + ">";
  // The address goes onto a line of its own when it would push the last one past the limit.
  if (last_line_length(shown, used) + 1 + address.size() > limit) return shown + "\r\n " + address;
  return shown + " " + address;
}

std::string random_boundary(int n) {
  std::array<unsigned char, 12> bytes{};
  crypto::random_bytes(bytes);
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (const unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xf]);
  }
  return "=_tolvarek_" + std::to_string(n) + "_" + hex;
}

void text_part(std::string& out, std::string_view subtype, std::string_view text) {
  out += "Content-Type: text/";
  out += subtype;
  out += "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += base64_lines(text);
}

void alternative(std::string& out, const EmailBodyPart& body, const std::string& boundary) {
  // Parameters on a line of their own keep the header within 78 characters.
  out += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n";
  text_part(out, "plain", body.plain);
  if (body.html) {
    out += "--" + boundary + "\r\n";
    text_part(out, "html", *body.html);
  }
  out += "--" + boundary + "--\r\n";
}

// A file name as a MIME parameter: quoted when ASCII, RFC 2231 when not.
std::string filename_params(std::string_view name) {
  const std::string clean = single_line(name);
  if (is_ascii_printable(clean)) {
    std::string quoted;
    for (const char c : clean) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return ";\r\n filename=\"" + quoted + "\"";
  }
  std::string pct;
  static const char* digits = "0123456789ABCDEF";
  for (const char ch : clean) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      pct.push_back(static_cast<char>(c));
    } else {
      pct.push_back('%');
      pct.push_back(digits[c >> 4]);
      pct.push_back(digits[c & 0xf]);
    }
  }
  return ";\r\n filename*=UTF-8''" + pct;
}

}  // namespace

domain::Result<Mailbox, std::string> parse_mailbox(std::string_view text) {
  const std::string s = strip(text);
  if (s.empty()) return std::string("empty address");
  Mailbox box;
  if (s.back() == '>') {
    const std::size_t open = s.rfind('<');
    if (open == std::string::npos) return std::string("missing '<' before the address");
    box.address = s.substr(open + 1, s.size() - open - 2);
    std::string name = strip(std::string_view(s).substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string unq;
      for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        unq.push_back(name[i]);
      }
      name = unq;
    } else if (name.find('"') != std::string::npos) {
      return std::string("unbalanced quote in display name");
    }
    if (name.find('<') != std::string::npos || name.find('>') != std::string::npos)
      return std::string("invalid character in display name");
    box.display_name = name;
  } else {
    if (s.find('<') != std::string::npos) return std::string("missing '>' after the address");
    box.address = s;
  }
  if (auto bad = check_address(box.address)) return *bad;
  return box;
}

EmailBodyPart build_email_body_part(std::string_view body) { return build_email_body_part(body, is_html_body(body)); }

EmailBodyPart build_email_body_part(std::string_view body, bool is_html) {
  if (is_html) return {html_to_text(body), std::string(body)};
  return {std::string(body), std::nullopt};
}

std::string single_line(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string encode_header_text(std::string_view value) {
  constexpr std::size_t used = sizeof("Subject: ") - 1;
  const std::string line = single_line(value);
  if (is_ascii_printable(line) && line.size() <= 900 && line.find("=?") == std::string::npos)
    return folded_ascii(line, used);
  return encoded_words(line, used);
}

std::string rfc5322_date(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(at);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd(days);
  const hh_mm_ss hms(secs - days);
  static const char* wd[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* mn[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const weekday w(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d +0000", wd[w.c_encoding()],
                static_cast<unsigned>(ymd.day()), mn[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string render_message(const EmailMessage& message, std::chrono::system_clock::time_point date,
                           const std::function<std::string(int)>& boundary) {
  const auto make = [&](int n) { return boundary ? boundary(n) : random_boundary(n); };
  std::string out;
  out += "Date: " + rfc5322_date(date) + "\r\n";
  out += "From: " + mailbox_header(message.from, sizeof("From: ") - 1) + "\r\n";
  out += "To: " + mailbox_header(message.to, sizeof("To: ") - 1) + "\r\n";
  out += "Subject: " + encode_header_text(message.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  if (!message.mixed && message.attachments.empty()) {
    alternative(out, message.body, make(1));
    return out;
  }
  const std::string mixed = make(0);
  out += "Content-Type: multipart/mixed;\r\n boundary=\"" + mixed + "\"\r\n\r\n";
  out += "--" + mixed + "\r\n";
  alternative(out, message.body, make(1));
  for (const auto& file : message.attachments) {
    out += "--" + mixed + "\r\n";
    out += "Content-Type: " + file.content_type + filename_params(file.filename) + "\r\n";
    out += "Content-Disposition: attachment" + filename_params(file.filename) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(file.content);
  }
  out += "--" + mixed + "--\r\n";
  return out;
}

}  // namespace tolvarek_desktop::services::email
