/*
 * Checks invoice e-mails from the request to the message the test server took and the session row
 * it leaves. A test saves SMTP settings for one of the server's listeners, adds a patient and an
 * invoiced session, then sends through the send_invoice_email command or, where it needs its own
 * attachments, hook or time limit, through the service functions. The server's message count is
 * taken before a send, so that since(before) returns just what came after it. Failed sends are
 * judged by their error and by the session's columns, which keep their state except for the
 * attempt mark of a send with an unknown outcome.
 */
#include <gtest/gtest.h>

#include "app/email_delivery.h"
#include "crypto/hash.h"
#include "email/email_fixture.h"
#include "services/email/invoice_email.h"

namespace tolvarek_test {
namespace {

class InvoiceEmailTest : public EmailFixture {
 protected:
  // Gives the digest as lowercase hex, high half of each byte first: 0xa3 becomes "a3" and 0x05
  // becomes "05". Received messages are JSON, so binary attachments are compared by this digest
  // and not by their bytes. The span only views the string, which must live through the call.
  std::string sha256_hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    const auto digest = tolvarek_desktop::crypto::sha256(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    std::string hex;
    for (const unsigned char b : digest) {
      hex.push_back(digits[b >> 4]);
      hex.push_back(digits[b & 0xf]);
    }
    return hex;
  }
};

// What arrives at the server: envelope, headers, the MIME tree and the attachment's bytes; and
// the session afterwards.
TEST_F(InvoiceEmailTest, ImmediateSendPerModeDeliversTheMessageAndMarksTheSession) {
  // NUL bytes, a line with a lone dot: the bytes must arrive unchanged.
  static const char raw[] = "%PDF-1.4\n\x00\x01\xff binary\r\n.\r\nend";
  // The length is given because the data holds a NUL: built from the pointer alone, the string
  // would stop after the 9 bytes of "%PDF-1.4\n". The minus 1 drops the terminator the compiler
  // adds to the literal.
  const std::string pdf(raw, sizeof raw - 1);
  for (const std::string listener : {"starttls", "tls", "plain"}) {
    auto s = smtp_settings(listener);
    // The subject uses French placeholder names, one with an accent, and the body English ones;
    // both kinds must be filled in.
    s.email_subject_template_single = "Facture {{prenom}} {{nom}} \u2014 {{mois}} {{ann\u00e9e}}";
    s.email_body_template_single = "Bonjour {{first_name}},\nvoici votre facture ({{invoice_count}}).";
    save(s);
    // The spaces around the address are deliberate: the answer, the envelope, the To header and
    // the stored recipient must all hold it trimmed.
    const auto patient = add_patient("Ana\u00efs", "L\u00e9vy", "  anais@example.org ");
    // This date feeds two expectations below: "mars 2026" in the subject and 20260305 in the
    // attachment's file name.
    const auto id = invoiced_session(patient, "2026-03-05T14h30", pdf);
    const auto before = smtp_.count();
    const auto r = run("send_invoice_email", {{"sessionId", id}});
    // Stops here on failure, because the fields read next are absent from an error value, and
    // reading an absent key of a const JSON object is undefined.
    ASSERT_TRUE(r.ok) << listener << ": " << r.value.dump();
    EXPECT_EQ(r.value["status"], "sent");
    EXPECT_EQ(r.value["warnings"], nlohmann::json::array());
    EXPECT_TRUE(r.value["message_id"].is_null());
    EXPECT_EQ(r.value["recipient"], "anais@example.org");
    // Kept to compare with the email_sent_at column below: the answer and the row must carry the
    // same instant, to the character.
    const std::string sent_at = r.value["sent_at"];
    EXPECT_NE(sent_at.find("+00:00"), std::string::npos);

    const auto got = smtp_.since(before);
    ASSERT_EQ(got.size(), 1u) << listener;
    const auto& m = got[0];
    // Shows that the message came in by the listener under test and not by another port of the
    // same server.
    EXPECT_EQ(m["listener"], listener);
    EXPECT_EQ(m["mail_from"], "cabinet@example.org");
    EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"anais@example.org"}));
    EXPECT_EQ(m["login"], smtp_.user());
    EXPECT_EQ(m["headers"]["Subject"], "Facture Ana\u00efs L\u00e9vy \u2014 mars 2026");
    EXPECT_EQ(m["headers"]["From"], "Cabinet Test <cabinet@example.org>");
    EXPECT_EQ(m["headers"]["To"], "anais@example.org");
    EXPECT_EQ(m["headers"]["MIME-Version"], "1.0");
    EXPECT_TRUE(m["headers"].contains("Date"));
    // No Message-ID header is written, which agrees with the null message_id in the answer and the
    // NULL column checked below.
    EXPECT_FALSE(m["headers"].contains("Message-ID"));
    // The parts are listed depth first. The text sits in a multipart/alternative even when it has
    // no HTML twin, and the containers are not leaves: leaf 0 is the text and leaf 1 the PDF.
    const nlohmann::json tree = nlohmann::json::array({{{"depth", 0}, {"content_type", "multipart/mixed"}},
                                                       {{"depth", 1}, {"content_type", "multipart/alternative"}},
                                                       {{"depth", 2}, {"content_type", "text/plain"}},
                                                       {{"depth", 1}, {"content_type", "application/pdf"}}});
    EXPECT_EQ(m["tree"], tree);
    EXPECT_EQ(m["leaves"][0]["text"], "Bonjour Ana\u00efs,\nvoici votre facture (1).");
    EXPECT_EQ(m["leaves"][0]["charset"], "utf-8");
    EXPECT_EQ(m["leaves"][1]["disposition"], "attachment");
    EXPECT_EQ(m["leaves"][1]["filename"], "fact_" + std::to_string(id) + "_20260305.pdf");
    EXPECT_EQ(m["leaves"][1]["sha256"], sha256_hex(pdf));

    EXPECT_EQ(text("SELECT billing_status FROM session WHERE id = " + std::to_string(id)), "paid");
    EXPECT_EQ(text("SELECT email_status FROM session WHERE id = " + std::to_string(id)), "sent");
    EXPECT_EQ(text("SELECT email_sent_at FROM session WHERE id = " + std::to_string(id)), sent_at);
    EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + std::to_string(id)), "anais@example.org");
    // IS NULL yields 1 or 0, so a NULL column can be checked as a number.
    EXPECT_EQ(scalar("SELECT email_message_id IS NULL FROM session WHERE id = " + std::to_string(id)), 1);
    // Immediate sends leave no history rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_email_delivery_event"), 0);
  }
}

// Header injection, HTML bodies with names that hold markup, long and non-ASCII texts.
TEST_F(InvoiceEmailTest, HostileTextsStayInTheirPlace) {
  auto s = smtp_settings("plain");
  s.email_body_template_single = "<p>Bonjour {{prenom}} {{nom}}</p>";
  save(s);
  // The last name carries a CRLF followed by what would read as a Bcc header if it were copied raw
  // into the message's headers.
  const auto patient = add_patient("Zo\u00e9 <b>&", "O'Brien\r\nBcc: victim@example.org", "zoe@example.org");
  const auto id = invoiced_session(patient);

  const auto before = smtp_.count();
  // The subject given in the call takes the place of the template's, so this text reaches the
  // header without passing through a placeholder.
  auto r = run("send_invoice_email",
               {{"sessionId", id}, {"subject", "Re\r\nBcc: victim@example.org \xF0\x9F\x98\x80 \u00e9t\u00e9"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  auto m = smtp_.since(before).at(0);
  // Both places count: an address slipped into the envelope would receive the mail even if no Bcc
  // header showed.
  EXPECT_EQ(m["rcpt_tos"], nlohmann::json::array({"zoe@example.org"}));
  EXPECT_FALSE(m["headers"].contains("Bcc"));
  // CR and LF each turn into one space, hence the two spaces after "Re". The rest of the injected
  // line stays as harmless subject text, and the emoji and accents survive the header's encoding.
  EXPECT_EQ(m["headers"]["Subject"], "Re  Bcc: victim@example.org \xF0\x9F\x98\x80 \u00e9t\u00e9");
  // An HTML body adds a leaf: plain text, HTML, then the PDF.
  ASSERT_EQ(m["leaves"].size(), 3u);
  EXPECT_EQ(m["leaves"][0]["content_type"], "text/plain");
  // A line break of the HTML source is white space, as a mail client shows it.
  EXPECT_EQ(m["leaves"][0]["text"], "Bonjour Zo\u00e9 <b>& O'Brien Bcc: victim@example.org");
  EXPECT_EQ(m["leaves"][1]["content_type"], "text/html");
  // In the HTML part the name's <b>& becomes &lt;b&gt;&amp;, while the apostrophe and the CRLF
  // stay as they are. The template's own <p> tags are not escaped.
  EXPECT_EQ(m["leaves"][1]["text"], "<p>Bonjour Zo\u00e9 &lt;b&gt;&amp; O'Brien\r\nBcc: victim@example.org</p>");

  // 10,000 characters of subject and body.
  const std::string long_subject(10000, 'x');
  std::string long_body;
  // Each turn adds 8 characters, 9 bytes in UTF-8, and no line break, so the body is a single line
  // of 9,000 bytes. SMTP limits lines to about 1,000 bytes, so the text has to be split for
  // transport and come back joined, including its last space.
  for (int i = 0; i < 1000; ++i) long_body += "ligne \u00e9 ";
  const auto before2 = smtp_.count();
  r = run("send_invoice_email", {{"sessionId", id}, {"subject", long_subject}, {"body", long_body}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  m = smtp_.since(before2).at(0);
  // The subject has no space to fold at, yet must read back as one unbroken run.
  EXPECT_EQ(m["headers"]["Subject"], long_subject);
  EXPECT_EQ(m["leaves"][0]["text"], long_body);
}

// A name holding markup characters: the template alone decides whether the body is HTML, the
// name is escaped only inside HTML, the text part keeps its paragraphs; and the message, headers
// folded within their limits, passes a strict parse.
TEST_F(InvoiceEmailTest, TemplatesDecideHtmlAndNamesAreEscapedOnTheWire) {
  // One body template with the parts it must produce. An empty html means that the message may
  // hold no HTML part at all; plain is expected in either case.
  struct Case {
    std::string body_template;
    std::string plain;
    std::optional<std::string> html;
  };
  // Equals the first and last name given to add_patient below, joined by a space. The two must be
  // changed together.
  const std::string name = "Paul MARTIN & FILS <SARL>";
  // The last case shows how HTML becomes text: the end of a paragraph leaves a blank line, while
  // list items, headings, <br> and <div> just start a new line. The title attribute is missing
  // from the text, but the name inside it is still escaped in the HTML.
  const std::vector<Case> cases = {
      // The fallback body and a plain template stay plain text, name whole, lines kept.
      {"", "Bonjour " + name + ",\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour C1.\n\nCordialement,",
       std::nullopt},
      {"Bonjour {{prenom}} {{nom}},\n\nVoici votre facture de {{mois}}.",
       "Bonjour " + name + ",\n\nVoici votre facture de mars.", std::nullopt},
      {"<p>Bonjour {{prenom}} {{nom}},</p><p>Veuillez trouver votre facture.</p><ul><li>un</li><li>deux</li></ul>"
       "<h2>Cabinet</h2>Lyon<br>France<div title=\"{{nom}}\">fin</div>",
       "Bonjour " + name + ",\n\nVeuillez trouver votre facture.\n\nun\ndeux\nCabinet\nLyon\nFrance\nfin",
       "<p>Bonjour Paul MARTIN &amp; FILS &lt;SARL&gt;,</p><p>Veuillez trouver votre facture.</p><ul><li>un</li>"
       "<li>deux</li></ul><h2>Cabinet</h2>Lyon<br>France<div title=\"MARTIN &amp; FILS &lt;SARL&gt;\">fin</div>"},
  };
  for (const auto& c : cases) {
    auto s = smtp_settings("plain");
    // Long and accented, like the subject below, so that both headers need encoding and folding; a
    // short ASCII name would fit on one line and test neither.
    s.smtp_from_email = "Cabinet de psychologie \u00c9lise Dupont-Martin et associ\u00e9es <cabinet@example.org>";
    s.email_subject_template_single =
        "Votre facture de {{mois}} {{ann\u00e9e}} \u2014 cabinet de psychologie \u00c9lise Dupont-Martin et "
        "associ\u00e9es";
    s.email_body_template_single = c.body_template;
    save(s);
    const auto patient = add_patient("Paul", "MARTIN & FILS <SARL>", "paul@example.org");
    const auto id = invoiced_session(patient);
    // The tariff is set before the send, since the text is built from the session as it stands
    // then; the fallback body expected above names C1.
    exec("UPDATE session SET tariff_id = " + std::to_string(add_tariff()) + " WHERE id = " + std::to_string(id));
    const auto before = smtp_.count();
    const auto r = run("send_invoice_email", {{"sessionId", id}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_TRUE(r.value["message_id"].is_null());
    const auto m = smtp_.since(before).at(0);
    EXPECT_TRUE(m["strict_error"].is_null()) << m["strict_error"];
    // 78 characters, line end not counted, is the length the mail format standard recommends as a
    // maximum.
    EXPECT_LE(m["max_line"].get<int>(), 78) << c.body_template;
    EXPECT_EQ(m["headers"]["Subject"],
              "Votre facture de mars 2026 \u2014 cabinet de psychologie \u00c9lise Dupont-Martin et associ\u00e9es");
    EXPECT_EQ(m["headers"]["From"],
              "Cabinet de psychologie \u00c9lise Dupont-Martin et associ\u00e9es <cabinet@example.org>");
    const auto& leaves = m["leaves"];
    // The PDF is the last leaf, so leaf 1 is the HTML part only when there are three. The
    // assertion keeps the indexes below in range.
    ASSERT_EQ(leaves.size(), c.html ? 3u : 2u) << c.body_template;
    EXPECT_EQ(leaves[0]["content_type"], "text/plain");
    EXPECT_EQ(leaves[0]["text"], c.plain) << c.body_template;
    if (c.html) {
      EXPECT_EQ(leaves[1]["content_type"], "text/html");
      EXPECT_EQ(leaves[1]["text"], *c.html);
    }
  }
}

// Two attachments take the multiple templates; an absolute path is read as it is, and a file
// name that is not UTF-8 is sent as "invoice.pdf".
TEST_F(InvoiceEmailTest, SeveralAttachmentsUseTheMultipleTemplates) {
  auto s = smtp_settings("plain");
  s.email_subject_template_multiple = "{{invoice_count}} factures";
  save(s);
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  const auto id = invoiced_session(p);
  // The byte 0xff cannot occur in valid UTF-8, so this name cannot be put in a header as UTF-8
  // text.
  const auto odd = dir_.path() / std::string("fact_\xff.pdf");
  // The temporary stream is closed at the end of this statement, so the 8 bytes are on disk before
  // the send reads them. The size checked at the end is this 8.
  std::ofstream(odd) << "%PDF odd";
  namespace email = tolvarek_desktop::services::email;
  email::InvoiceEmailRequest request;
  request.session_id = id;
  // The first path is relative and is resolved under the home directory; the second is absolute.
  // Both name the same session, so the "2 factures" expected below counts attachments and not
  // sessions.
  request.attachments = {{"invoices/2026/03/fact_" + std::to_string(id) + "_20260305.pdf", id}, {odd.string(), id}};
  const auto before = smtp_.count();
  auto r =
      email::send_invoice_email_with_attachments(*db_, tolvarek_desktop::email_environment(app_, *state_), request);
  ASSERT_TRUE(r) << r.error().message();
  const auto m = smtp_.since(before).at(0);
  EXPECT_EQ(m["headers"]["Subject"], "2 factures");
  ASSERT_EQ(m["leaves"].size(), 3u);
  EXPECT_EQ(m["leaves"][2]["filename"], "invoice.pdf");
  EXPECT_EQ(m["leaves"][2]["size"], 8);
}

// A caller's delivery rows share the session's final update: written with it once the server
// has the message; rows that fail are undone while the update still commits.
TEST_F(InvoiceEmailTest, DeliveryRowsGoWithTheFinalUpdate) {
  use_listener("plain");
  const auto p = add_patient("Ana", "Roy", "ana@example.org");
  namespace email = tolvarek_desktop::services::email;
  // fails tells whether the hook throws after its write.
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case c : {Case{"written", false}, Case{"failing", true}}) {
    SCOPED_TRACE(c.name);
    // A new session for each pass, because a successful send leaves the earlier one paid.
    const auto id = invoiced_session(p);
    email::InvoiceEmailRequest request;
    request.session_id = id;
    request.attachments = {{"invoices/2026/03/fact_" + std::to_string(id) + "_20260305.pdf", id}};
    std::string seen;
    // Runs on the connection that carries the final update. Capturing by reference works because
    // the send is over, hook included, before these locals go.
    request.record_delivery = [&](tolvarek_desktop::db::Connection& conn, const std::string& recipient) {
      seen = recipient;
      // Writes an address different from the real recipient, so that the column tells afterwards
      // whether the hook's write was kept or undone.
      conn.exec("UPDATE session SET email_recipient = 'hook@example.org' WHERE id = " + std::to_string(id));
      // Thrown after the write, not before, so that there is something to undo.
      if (c.fails) throw std::runtime_error("no room for the rows");
    };
    auto r =
        email::send_invoice_email_with_attachments(*db_, tolvarek_desktop::email_environment(app_, *state_), request);
    // The send succeeds in both passes: the message has already left, and an error here would
    // invite a second one.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(seen, "ana@example.org");
    // In SQL, joining with a NULL gives NULL, so this one comparison also proves that both columns
    // are set.
    EXPECT_EQ(text("SELECT billing_status || ' ' || email_status FROM session WHERE id = " + std::to_string(id)),
              "paid sent");
    // With the hook intact its own address stays, so the final update does not overwrite it. With
    // the hook failing, the real recipient shows that just the hook's part was rolled back.
    EXPECT_EQ(text("SELECT email_recipient FROM session WHERE id = " + std::to_string(id)),
              c.fails ? "ana@example.org" : "hook@example.org");
  }
}

// Prepares one session for each way to fail, then checks the errors, the server's count and the
// table. The session called ok can be used again and again because a failed send leaves it
// invoiced; a send that succeeded would break the checks after it.
TEST_F(InvoiceEmailTest, FailuresInTheirOrderWriteNothing) {
  use_listener("plain");
  const auto patient = add_patient("Jean", "Dupont", "jean@example.org");
  const auto pending = add_session(patient, {});
  const auto no_path = add_session(patient, {});
  // Marked invoiced by SQL alone, so the session passes the billing check but has no file path.
  exec("UPDATE session SET billing_status = 'invoiced' WHERE id = " + std::to_string(no_path));
  const auto gone = invoiced_session(patient);
  // The file goes but the row keeps its path, which separates "no path" from "path without a
  // file".
  std::filesystem::remove_all(home() / "invoices" / "2026" / "03" / ("fact_" + std::to_string(gone) + "_20260305.pdf"));
  const auto ok = invoiced_session(patient);
  const auto no_mail_patient = add_patient("Sans", "Adresse", "");
  const auto no_mail = invoiced_session(no_mail_patient);

  struct Case {
    nlohmann::json args;
    nlohmann::json error;
  };
  // A blank "to" is an error of its own: it does not fall back to the patient's address, although
  // this patient has one.
  const std::vector<Case> cases = {
      {{{"sessionId", 999999}}, {{"NotFound", "Resource not found"}}},
      {{{"sessionId", pending}},
       {{"ValidationError", "[billing_status] session must be invoiced before sending by email"}}},
      {{{"sessionId", no_path}}, {{"ValidationError", "[invoice_file_path] missing for this session"}}},
      {{{"sessionId", ok}, {"to", "   "}}, {{"ValidationError", "[email] patient email is missing for this session"}}},
      {{{"sessionId", no_mail}}, {{"ValidationError", "[email] patient email is missing for this session"}}},
      {{{"sessionId", gone}}, {{"ValidationError", "[invoice_file_path] invoice file does not exist on disk"}}},
      {{{"sessionId", ok}, {"to", "not an address"}},
       {{"ValidationError", "invalid recipient email: invalid character in address"}}},
  };
  // Taken once for the whole test; the comparison near the end covers every failed send after it.
  const auto before = smtp_.count();
  for (const auto& c : cases) {
    const auto r = run("send_invoice_email", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error) << c.args.dump();
  }
  // A pending session fails before the settings are read: even unreadable ones.
  std::ofstream(settings_file()) << "{ not json";
  EXPECT_EQ(run("send_invoice_email", {{"sessionId", pending}}).value,
            nlohmann::json({{"ValidationError", "[billing_status] session must be invoiced before sending by email"}}));
  // The invoiced session does get as far as the settings, so the broken file now shows as an
  // Internal error.
  EXPECT_TRUE(run("send_invoice_email", {{"sessionId", ok}}).value.contains("Internal"));

  // The server refuses the recipient: an error, and the session keeps its state.
  use_listener("refuse");
  // Choosing a listener has put readable settings back in place of the broken file, without which
  // the send would not reach the server.
  auto r = run("send_invoice_email", {{"sessionId", ok}});
  EXPECT_FALSE(r.ok);
  // value() with a default gives "" when the error is of another kind, so the check fails cleanly
  // instead of throwing.
  EXPECT_NE(r.value.value("Internal", "").find("[send_email_smtp]"), std::string::npos) << r.value.dump();
  // A server without AUTH, or with a certificate for another name, gets nothing.
  for (const std::string listener : {"noauth", "wrongname"}) {
    use_listener(listener);
    r = run("send_invoice_email", {{"sessionId", ok}});
    EXPECT_NE(r.value.value("Internal", "").find("[send_email_smtp]"), std::string::npos) << r.value.dump();
  }
  EXPECT_EQ(smtp_.count(), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE email_status IS NOT NULL OR billing_status = 'paid'"), 0);

  // Locking comes last, since the command answers nothing but Unauthorized from here on.
  lock();
  EXPECT_EQ(run("send_invoice_email", {{"sessionId", ok}}).value,
            nlohmann::json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

}  // namespace
}  // namespace tolvarek_test

namespace tolvarek_test {
namespace {

// A send is marked before the message leaves and the mark goes with its known outcome; a server
// that took the whole message and then fell silent leaves it, so that the session reads as
// possibly sent after a restart. The limit is the environment's, short here.
TEST_F(InvoiceEmailTest, ASendStaysMarkedWhileItsOutcomeIsUnknown) {
  // sent and still_marked are separate because a failure can go either way: a refusal clears the
  // mark, a silence after the message keeps it.
  struct Case {
    std::string listener;
    bool sent;
    bool still_marked;
    std::string error_start;
  };
  // A 451 reply is a refusal, but a known outcome, so its mark is cleared. Only stall_data, where
  // the message may have been delivered, keeps it.
  const std::vector<Case> cases = {
      {"plain", true, false, ""},
      {"later_data", false, false, "[send_email_smtp] temporary refusal by the mail server (451)"},
      {"refuse", false, false, "[send_email_smtp] "},
      {"stall_data", false, true, "[send_email_smtp] uncertain delivery: the mail server did not confirm the message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listener);
    use_listener(c.listener);
    const auto id = invoiced_session(add_patient("Anaïs", "Lévy", "anais@example.org"));
    auto env = tolvarek_desktop::email_environment(app_, *state_);
    // One second bounds the wait on the stalled listener, which happens twice: for the single send
    // and for the grouped one.
    env.smtp_timeout = std::chrono::milliseconds(1000);
    const auto r = tolvarek_desktop::services::email::send_invoice_email_for_session(*db_, env, id, std::nullopt,
                                                                                     std::nullopt, std::nullopt);
    EXPECT_EQ(r.ok(), c.sent) << (r ? std::string() : r.error().message());
    if (!r) {
      // rfind with position 0 looks at the start only, so it returns 0 exactly when the message
      // begins with error_start.
      EXPECT_EQ(r.error().message().rfind(c.error_start, 0), 0u) << r.error().message();
    }
    const auto mark = text("SELECT email_attempt_started_at FROM session WHERE id = " + std::to_string(id));
    EXPECT_EQ(mark.has_value(), c.still_marked) << mark.value_or("");
    // An uncertain send leaves the status NULL, like a refused one; the mark alone tells them
    // apart.
    EXPECT_EQ(text("SELECT email_status FROM session WHERE id = " + std::to_string(id)),
              c.sent ? std::optional<std::string>("sent") : std::nullopt);

    // One e-mail carrying two sessions' invoices marks both, and its outcome leaves both as it leaves one.
    const auto patient = add_patient("Jules", "Roy", "jules@example.org");
    const auto first = invoiced_session(patient);
    const auto second = invoiced_session(patient);
    namespace email = tolvarek_desktop::services::email;
    // The request names the first session only. The second is known through its attachment, so
    // marking by session_id alone would miss it.
    email::InvoiceEmailRequest grouped;
    grouped.session_id = first;
    for (const std::int64_t sid : {first, second})
      grouped.attachments.push_back({"invoices/2026/03/fact_" + std::to_string(sid) + "_20260305.pdf", sid});
    const auto both = email::send_invoice_email_with_attachments(*db_, env, grouped);
    EXPECT_EQ(both.ok(), c.sent) << (both ? std::string() : both.error().message());
    for (const std::int64_t sid : {first, second}) {
      const auto left = text("SELECT email_attempt_started_at FROM session WHERE id = " + std::to_string(sid));
      EXPECT_EQ(left.has_value(), c.still_marked) << "session " << sid << " " << left.value_or("");
    }
  }
}

// An invoice larger than what libcurl takes of the upload at a time (64 KiB) arrives byte for byte.
TEST_F(InvoiceEmailTest, AnInvoiceOverSeveralUploadBuffersArrivesWhole) {
  use_listener("plain");
  std::string pdf = "%PDF-1.4\n";
  // Adds one byte a turn until the size is exactly 204,817: more than three buffers of 65,536,
  // with a partial one at the end. The i / 256 term shifts the pattern from one run of 256 bytes
  // to the next: i = 0 gives 0x00 and i = 256 gives 0x01.
  for (std::size_t i = 0; pdf.size() < 200 * 1024 + 17; ++i) pdf += static_cast<char>((i * 131 + i / 256) & 0xff);
  const auto id = invoiced_session(add_patient("Ana", "Roy", "ana@example.org"), "2026-03-05T14h30", pdf);
  const auto before = smtp_.count();
  const auto r = run("send_invoice_email", {{"sessionId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto got = smtp_.since(before);
  ASSERT_EQ(got.size(), 1u);
  // Size and digest are both checked: a wrong size points to lost or repeated data, a wrong digest
  // alone to changed bytes.
  EXPECT_EQ(got[0]["leaves"][1]["size"], pdf.size());
  EXPECT_EQ(got[0]["leaves"][1]["sha256"], sha256_hex(pdf));
}

}  // namespace
}  // namespace tolvarek_test
