/*
 * Checks the rules that decide what personal data is removed before a crash report leaves. Keys
 * are normalised and judged, values under sensitive keys are replaced throughout the event, and
 * breadcrumbs are dropped or lose their data. before_send combines the scrubbing with the consent
 * flag. The functions are called directly on JSON values, with no client or network involved.
 */
#include "telemetry/scrub.h"

#include <gtest/gtest.h>

#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::telemetry {
namespace {

using Json = nlohmann::json;

TEST(TelemetryKeys, NormalisedAndJudged) {
  EXPECT_EQ(normalize_telemetry_key("Patient-Name_2.x é"), "patientname2x");
  // Keys are judged in normalised form: "noté" loses its accented letter and becomes "not", which
  // matches nothing. "notebook" passes although it contains "note", so that word is not searched
  // for just anywhere in a key, while "billingamount" shows that a sensitive word may be followed
  // by more text.
  const std::pair<const char*, bool> cases[] = {
      {"patientId", true},
      {"Patient-Name", true},
      {"session.notes", true},
      {"invoice_billing_ref", true},
      {"NOTE", true},
      {"notes", true},
      {"transcript_id", true},
      {"SESSION_NOTE", true},
      {"billingamount", true},
      {"patient", true},
      {"notebook", false},
      {"annotation", false},
      {"user", false},
      {"noté", false},
      {"", false},
      {"city", false},
  };
  for (const auto& [key, sensitive] : cases) EXPECT_EQ(is_sensitive_telemetry_key(key), sensitive) << key;
}

TEST(ScrubEventPayload, ReplacesSensitiveValuesAtAnyDepth) {
  const Json in = {
      {"extra", {{"patient_id", 5}, {"city", "Lyon"}}},
      {"notes", Json::array({"a", "b"})},
      {"list", Json::array({Json{{"Billing", {{"amount", 3}}}, {"ok", 1}}, "text", 4})},
      {"message", {{"formatted", "patient Dupont"}}},  // values are never inspected
      {"deep", {{"a", {{"b", {{"transcript", nullptr}}}}}}},
  };
  // The whole value goes, whatever its type: an array, an object and a null each become the same
  // marker text.
  const Json expected = {
      {"extra", {{"patient_id", "[Filtered]"}, {"city", "Lyon"}}},
      {"notes", "[Filtered]"},
      {"list", Json::array({Json{{"Billing", "[Filtered]"}, {"ok", 1}}, "text", 4})},
      {"message", {{"formatted", "patient Dupont"}}},
      {"deep", {{"a", {{"b", {{"transcript", "[Filtered]"}}}}}}},
  };
  // Scrubbing returns a new value and must leave its input as it was.
  const Json copy = in;
  EXPECT_EQ(scrub_event_payload(in), expected);
  EXPECT_EQ(in, copy);
  EXPECT_EQ(scrub_event_payload(Json(42)), Json(42));
}

TEST(FilterBreadcrumb, DropsSensitiveOnesAndStripsData) {
  const Json data = {{"id", 7}};
  struct Case {
    Json crumb;
    std::optional<Json> result;
  };
  // Unlike keys, breadcrumb texts are searched for fragments regardless of case: "denoted"
  // contains "note" and is dropped, "annotated" only has "nota" and stays. A message that is not
  // text is kept, and survivors lose their data field. An empty result means the breadcrumb is
  // dropped.
  const Case cases[] = {
      {{{"category", "tolvarek_desktop::commands::patient"}, {"message", "listed"}, {"data", data}}, std::nullopt},
      {{{"category", "ui"}, {"message", "Notes saved"}}, std::nullopt},
      {{{"category", "ui"}, {"message", "denoted field"}}, std::nullopt},
      {{{"category", "ui"}, {"message", "annotated field"}}, Json{{"category", "ui"}, {"message", "annotated field"}}},
      {{{"category", "x"}, {"message", "BILLING run"}}, std::nullopt},
      {{{"category", "TRANSCRIPTION"}, {"message", "ok"}}, std::nullopt},
      {{{"category", "telemetry"}, {"message", "lock requested"}, {"data", data}, {"level", "info"}},
       Json{{"category", "telemetry"}, {"message", "lock requested"}, {"level", "info"}}},
      {{{"message", 5}, {"data", data}}, Json{{"message", 5}}},
      {Json("not an object"), Json("not an object")},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_breadcrumb(c.crumb), c.result) << c.crumb.dump();
}

TEST(BeforeSend, NothingLeavesWithoutConsent) {
  std::atomic<bool> consent{false};
  const Json event = {{"extra", {{"patientName", "Dupont"}, {"n", 1}}}};
  // No consent means no event at all, rather than a scrubbed one.
  EXPECT_FALSE(before_send(event, consent).has_value());
  consent = true;
  auto sent = before_send(event, consent);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)["extra"], (Json{{"patientName", "[Filtered]"}, {"n", 1}}));
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry
