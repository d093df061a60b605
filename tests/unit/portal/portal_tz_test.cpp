/*
 * Checks what the portal commands put on the wire and how they answer. The PortalWire tests call
 * the conversion helpers directly with fixed inputs; the PortalCommands tests seed rows, prepare
 * replies on the loopback service, run a command, then compare the recorded request, the command's
 * reply and the stored columns. Expected start times assume the Europe/Paris time zone, in the
 * push test as well as in the conversion test.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "portal/portal_fixture.h"
#include "services/account/local_config.h"
#include "services/portal/portal_client.h"
#include "support/fake_app_handle.h"
#include "support/loopback_service.h"
#include "test_env.h"

namespace {

using nlohmann::json;
using namespace tolvarek_desktop;
using services::portal::compose_address;
using services::portal::to_iso8601;
using tolvarek_test::LoopbackService;
using tolvarek_test::PortalCommands;

// Common prefix of the portal routes: activation posts to it directly, while appointments and
// magic links add the portal patient id and a last segment.
constexpr const char* kPatients = "/patient-portal/admin/patients";

// The ids are pinned as literals because they depend only on the row id: a changed derivation
// would make the portal see known patients and sessions as new ones. Row 1 gives different ids for
// a patient and for a session.
TEST(PortalWire, DesktopIdentifiersAreTheNameBasedUuids) {
  EXPECT_EQ(services::portal::desktop_patient_uuid(1), "3eb9191e-e35a-5b19-ab9a-5e4526c482d0");
  EXPECT_EQ(services::portal::desktop_session_uuid(1), "255f9a21-4d33-5100-bc02-121620101bb0");
  EXPECT_NE(services::portal::desktop_patient_uuid(-1), services::portal::desktop_patient_uuid(1));
}

// Runs under TZ=Europe/Paris: the stored start is wall-clock time there.
TEST(PortalWire, StartsAreSentAsUtcInstants) {
  struct Case {
    const char* stored;
    const char* sent;
  };
  // A start written with "h" is local time and is shifted to UTC: 09h00 in July is two hours ahead
  // and gives 07:00, 09h30 in January is one hour ahead and gives 08:30. Text that already carries
  // an offset or a Z passes unchanged. The other forms are only patched, not shifted: "2024-05-06
  // 14:30" gets its T and Z but keeps 14:30, and "12h30" just gains a Z.
  for (const Case& c :
       {Case{"2025-07-01T09h00", "2025-07-01T07:00:00Z"}, Case{"2025-01-15T09h30", "2025-01-15T08:30:00Z"},
        // The repeated hour of October: its first occurrence (summer time).
        Case{"2025-10-26T02h30", "2025-10-26T00:30:00Z"},
        Case{"2024-05-06T14:30:00+02:00", "2024-05-06T14:30:00+02:00"},
        Case{"2024-05-06T12:30:00Z", "2024-05-06T12:30:00Z"}, Case{"2024-05-06 14:30", "2024-05-06T14:30Z"},
        Case{"", "Z"}, Case{"12h30", "12h30Z"}}) {
    EXPECT_EQ(to_iso8601(c.stored), c.sent) << c.stored;
  }
}

// Blank parts are skipped and the rest joined with one space. Trimming only decides whether a part
// is blank: " 3 " is kept with its spaces. When no part is left the result is nullopt, so the key
// can be left out of the body.
TEST(PortalWire, AddressAndPayloadKeys) {
  EXPECT_EQ(compose_address("12", "rue", "Lilas"), "12 rue Lilas");
  EXPECT_EQ(compose_address(std::nullopt, "  ", "Lilas"), "Lilas");
  EXPECT_EQ(compose_address(" 3 ", std::nullopt, std::nullopt), " 3 ");
  EXPECT_EQ(compose_address(std::nullopt, "", " "), std::nullopt);
  // Filled by position: the five empty braces are phone, birth date, address, city and postal
  // code, and none of their keys may appear in the body.
  services::portal::ActivatePatientPayload p{"id", "A", "B", "a@b.fr", {}, {}, {}, {}, {}, "2024-01-15"};
  EXPECT_EQ(services::portal::activation_body(p),
            R"({"desktopPatientId":"id","firstName":"A","lastName":"B","email":"a@b.fr","patientSince":"2024-01-15"})");
  // The operation name in brackets leads the message; the command tests below expect the same
  // shape with the command's own name.
  EXPECT_EQ(services::portal::portal_err("op", services::portal::PatientPortalError::unauthorized()).message(),
            "[op] unauthorized");
}

// The bodies the portal receives, byte for byte: every key in the portal's order, absent values
// left out rather than null.
TEST(PortalWire, BodiesAsThePortalReadsThem) {
  services::portal::ActivatePatientPayload full{"p-7",        "Zoé",   "Durand", "zoe@example.fr", "0601020304",
                                                "1990-02-03", "3 rue", "Lyon",   "69001",          "2024-01-15"};
  EXPECT_EQ(services::portal::activation_body(full),
            R"({"desktopPatientId":"p-7","firstName":"Zoé","lastName":"Durand","email":"zoe@example.fr",)"
            R"("phone":"0601020304","birthDate":"1990-02-03","address":"3 rue","city":"Lyon","postalCode":"69001",)"
            R"("patientSince":"2024-01-15"})");
  // The two appointments differ in having an invoice reference or not, which shows that the key
  // disappears with its value.
  services::portal::PortalAppointment billed{"s-1", "2024-05-06T14:30:00Z", 50, "cabinet", "past", "F-2024-001"};
  services::portal::PortalAppointment plain{"s-2", "2024-05-07T09:00Z", 45, "visio", "upcoming", std::nullopt};
  EXPECT_EQ(tolvarek_types::to_json(billed).dump(),
            R"({"desktopSessionId":"s-1","scheduledAt":"2024-05-06T14:30:00Z","durationMinutes":50,"mode":"cabinet",)"
            R"("status":"past","invoiceRef":"F-2024-001"})");
  EXPECT_EQ(tolvarek_types::to_json(plain).dump(),
            R"({"desktopSessionId":"s-2","scheduledAt":"2024-05-07T09:00Z","durationMinutes":45,"mode":"visio",)"
            R"("status":"upcoming"})");
}

// The city and the postal code sent are the patient's own columns, each in its place.
TEST_F(PortalCommands, ActivationSendsThePatientsCityAndPostalCode) {
  const auto id = add_patient(std::string("zoe@example.fr"));
  // add_patient leaves the address columns unset, so they are filled here.
  db_->connection()->exec(
      "UPDATE patient SET address_street = 'rue des Lilas', address_city = 'Lyon', address_postal_code = '69001' "
      "WHERE id = " +
      std::to_string(id));
  service_.replies("POST", kPatients, {{201, R"({"tokenId":"t1","patientId":"pp-1"})"}});
  ASSERT_TRUE(run("activate_patient_portal", {{"patientId", id}}).ok);
  const auto sent = service_.requests("POST", kPatients);
  // Stops the test before sent[0] is read from an empty list.
  ASSERT_EQ(sent.size(), 1u);
  // The two keys are matched together with their values, so swapped columns would fail even though
  // both values are present.
  EXPECT_NE(sent[0].body.find(R"("city":"Lyon","postalCode":"69001")"), std::string::npos) << sent[0].body;
}

TEST_F(PortalCommands, ActivationSendsTheIdentityAndStoresTheReply) {
  // The spaces around the address are deliberate: the body below expects them to be sent as
  // stored.
  const auto id = add_patient(std::string(" zoe@example.fr "));
  // Two replies for two activations: the first has an extra key, which must be ignored, and the
  // second uses status 200 to show that both 200 and 201 are accepted.
  service_.replies(
      "POST", kPatients,
      {{201, R"({"tokenId":"t1","patientId":"pp-1","x":0})"}, {200, R"({"tokenId":"t2","patientId":"pp-2"})"}});
  auto first = run("activate_patient_portal", {{"patientId", id}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value.dump(), R"({"portal_patient_id":"pp-1","portal_token_id":"t1"})");
  // Activating again is allowed and replaces both stored ids with those of the latest reply.
  auto second = run("activate_patient_portal", {{"patientId", id}});
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(patient_text(id, "portal_patient_id"), "pp-2");
  EXPECT_EQ(patient_text(id, "portal_token_id"), "t2");
  const auto sent = service_.requests("POST", kPatients);
  ASSERT_EQ(sent.size(), 2u);
  // patientSince is the date part of created_at, 2024-01-15T09:30:00.123+00:00 cut to 2024-01-15.
  // No address keys appear because this patient has none.
  EXPECT_EQ(sent[0].body,
            R"({"desktopPatientId":")" + services::portal::desktop_patient_uuid(id) +
                R"(","firstName":"Zoé","lastName":"Arnaud","email":" zoe@example.fr ","patientSince":"2024-01-15"})");
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
}

TEST_F(PortalCommands, ActivationRefusals) {
  // No address, an empty one and a blank one get the same refusal, before any request is sent, as
  // the check after the loop confirms.
  for (const auto& email :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  ")}) {
    const auto id = add_patient(email);
    auto reply = run("activate_patient_portal", {{"patientId", id}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json({{"ValidationError", "[email] patient has no email address"}}));
  }
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(run("activate_patient_portal", {{"patientId", 999}}).value, json({{"NotFound", "Resource not found"}}));

  const auto id = add_patient(std::string("a@b.fr"));
  // Status 204 counts as a failure here, since activation needs the ids from the reply body. The
  // message ends after the dash and space because that body is empty.
  service_.reply("POST", kPatients, 204, "");
  auto refused = run("activate_patient_portal", {{"patientId", id}});
  EXPECT_EQ(refused.value, json({{"Internal", "[activate_patient_portal] http error: status 204 \xE2\x80\x94 "}}));
  // A failed activation must leave the patient without a portal id.
  EXPECT_FALSE(patient_text(id, "portal_patient_id"));
  service_.reply("POST", kPatients, 401);
  // The refresh is refused too, so renewing the session cannot rescue the call and the 401 reaches
  // the caller.
  service_.reply("POST", "/oauth/desktop/refresh", 401);
  EXPECT_EQ(run("activate_patient_portal", {{"patientId", id}}).value,
            json({{"Unauthorized", "[activate_patient_portal] unauthorized"}}));
}

TEST_F(PortalCommands, PushSendsEverySessionOfTheOwnerOnly) {
  const auto id = add_patient(std::string("a@b.fr"));
  // Inserted out of date order on purpose: the June session comes last here and must come first in
  // the body.
  add_session(id, "2025-07-01T09h00", "remote", "completed", std::string("F-2025-001"));
  add_session(id, "2025-07-08T09h00", "in_person", "to_do", std::nullopt);
  add_session(id, "2025-06-01T10h00", "in_person", "cancelled", std::string(""));
  // The reply is registered under the plain path, with its space; the target checked below is the
  // encoded form, "pp%201".
  service_.reply("POST", std::string(kPatients) + "/pp 1/appointments", 204, "");

  // The stored portal id must be this patient's.
  auto foreign = run("push_portal_appointments", {{"portalPatientId", "pp 1"}, {"patientId", id}});
  EXPECT_EQ(foreign.value, json({{"ValidationError", "[portal_patient_id] does not belong to this patient"}}));
  EXPECT_TRUE(service_.requests().empty());

  db_->connection()->exec("UPDATE patient SET portal_patient_id = 'pp 1' WHERE id = " + std::to_string(id));
  auto pushed = run("push_portal_appointments", {{"portalPatientId", "pp 1"}, {"patientId", id}});
  ASSERT_TRUE(pushed.ok) << pushed.value.dump();
  const auto sent = service_.requests("POST", std::string(kPatients) + "/pp 1/appointments");
  ASSERT_EQ(sent.size(), 1u) << service_.requests().size();
  EXPECT_EQ(sent[0].target, std::string(kPatients) + "/pp%201/appointments");
  const auto list = json::parse(sent[0].body)["appointments"];
  ASSERT_EQ(list.size(), 3u);
  // Summer time again: 10h00 in Paris is 08:00 UTC.
  EXPECT_EQ(list[0]["scheduledAt"], "2025-06-01T08:00:00Z");
  EXPECT_EQ(list[0]["status"], "cancelled");
  // An empty invoice number is sent as an empty string, whereas the NULL one of the third session
  // leaves the key out.
  EXPECT_EQ(list[0]["invoiceRef"], "");
  // The stored words are translated for the portal: remote becomes visio and in_person cabinet,
  // completed becomes past and to_do upcoming, while cancelled stays as it is.
  EXPECT_EQ(list[1]["mode"], "visio");
  EXPECT_EQ(list[1]["status"], "past");
  EXPECT_EQ(list[1]["invoiceRef"], "F-2025-001");
  EXPECT_EQ(list[2].dump().find("invoiceRef"), std::string::npos);
  EXPECT_EQ(list[2]["status"], "upcoming");
  EXPECT_EQ(list[2]["mode"], "cabinet");
  EXPECT_EQ(list[2]["durationMinutes"], 50);
  // The whole body, byte for byte, around the session ids the portal keys them by.
  const auto sid = [&list](std::size_t i) { return list[i]["desktopSessionId"].get<std::string>(); };
  EXPECT_EQ(sent[0].body, R"({"appointments":[{"desktopSessionId":")" + sid(0) +
                              R"(","scheduledAt":"2025-06-01T08:00:00Z","durationMinutes":50,"mode":"cabinet",)"
                              R"("status":"cancelled","invoiceRef":""},{"desktopSessionId":")" +
                              sid(1) +
                              R"(","scheduledAt":"2025-07-01T07:00:00Z","durationMinutes":50,"mode":"visio",)"
                              R"("status":"past","invoiceRef":"F-2025-001"},{"desktopSessionId":")" +
                              sid(2) +
                              R"(","scheduledAt":"2025-07-08T07:00:00Z","durationMinutes":50,"mode":"cabinet",)"
                              R"("status":"upcoming"}]})");

  // A patient marked as deleted is treated as not found, even though the portal id still matches.
  db_->connection()->exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(id));
  EXPECT_EQ(run("push_portal_appointments", {{"portalPatientId", "pp 1"}, {"patientId", id}}).value,
            json({{"NotFound", "Resource not found"}}));
}

TEST_F(PortalCommands, MagicLinkWorksLockedAndReportsFailures) {
  // This command takes the portal id from its arguments, so it must work without the vault being
  // open.
  state_->lock();
  service_.reply("POST", std::string(kPatients) + "/pp-1/magic-link", 200, "ignored");
  EXPECT_TRUE(run("regenerate_portal_magic_link", {{"portalPatientId", "pp-1"}}).ok);
  // On failure the reply body is appended after the dash, here "gone"; the body of the successful
  // call above is not looked at.
  service_.reply("POST", std::string(kPatients) + "/pp-1/magic-link", 404, "gone");
  EXPECT_EQ(run("regenerate_portal_magic_link", {{"portalPatientId", "pp-1"}}).value,
            json({{"Internal", "[regenerate_portal_magic_link] http error: status 404 \xE2\x80\x94 gone"}}));
}

// Built by hand rather than with the fixture, which would supply a loopback service and a
// signed-in account.
TEST(PortalLocalBuild, WithoutAServiceThePortalIsUnreachable) {
  tolvarek_test::TempDir dir;
  tolvarek_test::RecordingAppHandle app((dir.path() / "data").string(), (dir.path() / "config").string());
  auto state = tolvarek_test::make_test_app_state(dir.str(), &app, "", "");
  commands::CommandRegistry r;
  commands::register_portal_commands(r);
  // The lambda holds its own shared pointer to the state, so the dispatcher can ask for it at each
  // run.
  commands::Dispatcher d(
      std::move(r), [state] { return state; }, app);
  // The failure comes back as an ordinary Internal reply with the command's prefix, not as an
  // exception.
  EXPECT_EQ(d.run("regenerate_portal_magic_link", {{"portalPatientId", "p"}}).value,
            json({{"Internal",
                   "[regenerate_portal_magic_link] network error: no online service is configured in this build"}}));
}

}  // namespace
