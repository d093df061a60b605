/*
 * Gives the e-mail tests an invoice vault together with a command dispatcher that knows the e-mail
 * commands and a fake SMTP server to send to. A test first saves settings aimed at one listener,
 * then creates invoiced sessions with a PDF on disk, and sends through a command or a job. The
 * saved settings are encrypted with the state's current master key. The server is held by
 * reference and outlives a single test, so tests compare its message count with the count taken
 * before sending.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/invoice_settings_access.h"
#include "commands/modules.h"
#include "invoices/invoice_fixture.h"
#include "services/invoice_settings/invoice_settings_file.h"
#include "support/fake_smtp.h"

namespace tolvarek_test {

// The invoice fixture with the e-mail commands, the fake SMTP listeners and settings pointing at
// one of them. TLS listeners are trusted through SSL_CERT_FILE, as the application reads it.
class EmailFixture : public InvoiceFixture {
 protected:
  EmailFixture()
      : smtp_(FakeSmtp::get()),
        dispatcher_email_(
            email_registry(), [this] { return state_; }, app_) {
    ::setenv("SSL_CERT_FILE", smtp_.ca_file().c_str(), 1);
  }

  // Static because it runs in the constructor's initialiser list, before this class's own members
  // are complete.
  static tolvarek_desktop::commands::CommandRegistry email_registry() {
    auto r = InvoiceFixture::registry();
    tolvarek_desktop::commands::register_email_commands(r);
    return r;
  }

  void SetUp() override {
    InvoiceFixture::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test tries to send to a
    // server that is not there.
    ASSERT_TRUE(smtp_.ok()) << "fake SMTP server did not start";
  }

  Reply run(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto r = dispatcher_email_.run(name, args);
    return {r.ok, nlohmann::json(r.value)};
  }

  tolvarek_types::InvoiceSettings smtp_settings(const std::string& listener = "starttls") {
    tolvarek_types::InvoiceSettings s;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = smtp_.port(listener);
    // The name selects both the port and the security mode: "tls" uses TLS from the first byte,
    // the five names listed here use none, and any other name falls through to STARTTLS.
    s.smtp_security = listener == "tls" ? "ssl_tls"
                      : (listener == "plain" || listener == "refuse" || listener == "later_rcpt" ||
                         listener == "later_data" || listener == "stall_data")
                          ? "none"
                          : "starttls";
    s.smtp_username = smtp_.user();
    s.smtp_password = smtp_.password();
    s.smtp_from_email = "Cabinet Test <cabinet@example.org>";
    return s;
  }
  void save(const tolvarek_types::InvoiceSettings& s) {
    auto written = tolvarek_desktop::services::invoice_settings::write_invoice_settings_encrypted(
        app_, s, tolvarek_desktop::current_master_key(*state_));
    // ASSERT returns from this helper alone; the calling test is marked as failed but goes on
    // running.
    ASSERT_TRUE(written) << written.error();
  }
  void use_listener(const std::string& listener) { save(smtp_settings(listener)); }

  // An invoiced session whose PDF lies under the home folder (stored relative to it).
  std::int64_t invoiced_session(std::int64_t patient, const std::string& date = "2026-03-05T14h30",
                                const std::string& bytes = "%PDF-1.4 test invoice\n") {
    const auto id = add_session(patient, {date});
    // The folder and the date in the file name are fixed whatever date is passed: session 7 gets
    // invoices/2026/03/fact_7_20260305.pdf and the number FA-7. Tests rebuild this name from the
    // id alone.
    const std::string rel = "invoices/2026/03/fact_" + std::to_string(id) + "_20260305.pdf";
    std::filesystem::create_directories((home() / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the session row points to it.
    std::ofstream(home() / rel, std::ios::binary) << bytes;
    exec("UPDATE session SET billing_status = 'invoiced', invoice_number = 'FA-" + std::to_string(id) +
         "', invoice_file_path = '" + rel + "' WHERE id = " + std::to_string(id));
    return id;
  }

  FakeSmtp& smtp_;
  tolvarek_desktop::commands::Dispatcher dispatcher_email_;
};

}  // namespace tolvarek_test
