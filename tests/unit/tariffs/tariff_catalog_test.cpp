/*
 * Drives the tariff listing through the command dispatcher, and goes to the service functions on a
 * raw connection where a reply would not show enough. Tariffs come from the create command and
 * sessions from the fixture's insert; direct SQL then puts rows into the state a test needs, such
 * as an old creation time or a text amount. The last test reads SQLite's query plans instead of
 * results, so a lost index is noticed without timing anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/migration.h"
#include "services/tariffs/tariff_catalog.h"
#include "tariffs/tariff_fixture.h"

namespace {

using namespace tolvarek_desktop;
using tolvarek_test::SessionRow;
using tolvarek_test::TariffFixture;

// Keeps the order of the list, which is what the order test compares. An item without a text label
// makes at() or get() throw, and the test fails there.
std::vector<std::string> labels(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.at("label").get<std::string>());
  return out;
}

class TariffCatalog : public TariffFixture {};

}  // namespace

TEST_F(TariffCatalog, FreshVaultListsOnlyTheBuiltInCancellationTariff) {
  auto r = call("list_tariffs");
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 1u);
  const auto& built_in = r.value[0];
  EXPECT_EQ(built_in.at("legacy_id"), "default-cancellation-tariff");
  EXPECT_EQ(built_in.at("label"), "Cancellation (default)");
  EXPECT_EQ(built_in.at("amount"), 0.0);
  EXPECT_EQ(built_in.at("is_cancellation"), true);
  EXPECT_EQ(built_in.at("is_active"), true);
  EXPECT_EQ(built_in.at("is_used"), false);
  EXPECT_TRUE(built_in.at("invoice_label").is_null());
}

// Built-in first, then the other cancellation tariffs, then by label with ASCII case folded and
// the newest first among equal labels.
TEST_F(TariffCatalog, OrderBuiltInCancellationThenFoldedLabelNewestFirst) {
  create({{"label", "b"}, {"amount", 10}});
  create({{"label", "A"}, {"amount", 20}});
  // Back-dates "A" before "a" exists. The two labels fold to the same text, so the creation time
  // alone decides between them, and five years apart does not depend on the clock's resolution.
  exec("UPDATE tariff SET created_at = '2020-01-01T00:00:00+00:00' WHERE label = 'A'");
  create({{"label", "a"}, {"amount", 30}});
  create({{"label", "Zéro annulé"}, {"amount", 15}, {"is_cancellation", true}});
  auto r = call("list_tariffs");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(labels(r.value), (std::vector<std::string>{"Cancellation (default)", "Zéro annulé", "a", "A", "b"}));
  // The built-in tariff stays first even when another cancellation tariff sorts before it.
  create({{"label", "000"}, {"amount", 1}, {"is_cancellation", true}});
  // "000" sorts before "Cancellation (default)" as text, so a plain sort by label among
  // cancellation tariffs would put it first.
  EXPECT_EQ(labels(call("list_tariffs").value)[0], "Cancellation (default)");
}

TEST_F(TariffCatalog, UsedByAnySessionWhateverItsState) {
  const auto used = create({{"label", "Used"}});
  const auto unused = create({{"label", "Unused"}});
  // A cancelled, paid and billed session is closed in all three states, yet it still makes its
  // tariff used.
  add_session(used.at("id"), {.status = "cancelled", .payment_status = "paid", .billing_status = "paid"});
  auto list = call("list_tariffs").value;
  for (const auto& item : list) {
    // The comparison also covers the built-in tariff in the list, which has no session and must
    // read as unused.
    EXPECT_EQ(item.at("is_used"), item.at("id") == used.at("id")) << item.at("label");
  }
  auto conn = db_->connection();
  EXPECT_TRUE(services::tariffs::is_tariff_used(*conn, used.at("id").get<std::int64_t>()));
  EXPECT_FALSE(services::tariffs::is_tariff_used(*conn, unused.at("id").get<std::int64_t>()));
  EXPECT_FALSE(services::tariffs::is_tariff_used(*conn, 999));
}

TEST_F(TariffCatalog, RowReaderRefusesMissingColumnsAndWrongTypes) {
  const auto created = create({{"label", "Séance"}, {"invoice_label", "Consultation"}});
  const std::int64_t id = created.at("id");
  {
    // The block ends this connection and the half-read statement below before exec and call work
    // on the table again.
    auto conn = db_->connection();
    const auto item = services::tariffs::select_tariff(*conn, id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->invoice_label, "Consultation");
    EXPECT_FALSE(services::tariffs::select_tariff(*conn, 999));
    // An integer amount reads as a double.
    conn->exec("UPDATE tariff SET amount = 60 WHERE id = " + std::to_string(id));
    EXPECT_EQ(services::tariffs::select_tariff(*conn, id)->amount, 60.0);
    // A row without the label and amount columns must throw instead of giving an item with default
    // values.
    auto partial = conn->prepare("SELECT id, legacy_id FROM tariff");
    ASSERT_TRUE(partial.step());
    EXPECT_THROW(services::tariffs::map_tariff_item_from_row(partial), db::SqlError);
  }
  // A text where an integer belongs fails the whole list with the engine-side text.
  exec("UPDATE tariff SET amount_minor = 'x' WHERE id = " + std::to_string(id));
  // SQLite keeps 'x' as text even in an integer column, because it has no numeric form. The reader
  // therefore meets a real type mismatch.
  auto r = call("list_tariffs");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, (nlohmann::json{{"Database", "Invalid column type Text at index: 5, name: amount_minor"}}));
}

// Whether a tariff is used, and its open sessions, are found through session(tariff_id), not by
// scanning every session; the index lives outside the numbered migrations.
TEST_F(TariffCatalog, PerTariffSessionReadsUseTheTariffIndex) {
  // The version equals the schema constant although the index exists, so creating the index must
  // not raise user_version.
  EXPECT_EQ(scalar("PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_session_tariff'"), 1);
  auto plan = [this](const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare("EXPLAIN QUERY PLAN " + sql);
    // One of the queries below has no parameter, and SQLite reports an error when a missing one is
    // bound.
    if (sql.find("?1") != std::string::npos) st.bind(1, std::int64_t{1});
    // Column 3 of EXPLAIN QUERY PLAN holds the readable detail, where the index name appears.
    std::string out;
    while (st.step()) out += st.column_text(3) + "\n";
    return out;
  };
  for (const std::string sql : {
           "SELECT id, EXISTS(SELECT 1 FROM session WHERE tariff_id = tariff.id) AS is_used FROM tariff",
           "SELECT EXISTS(SELECT 1 FROM session WHERE tariff_id = ?1)",
       }) {
    const std::string p = plan(sql);
    EXPECT_NE(p.find("idx_session_tariff"), std::string::npos) << sql << "\n" << p;
  }
  // The count of open sessions reads the index alone.
  const std::string count = plan(
      "SELECT COUNT(*) FROM session WHERE tariff_id = ?1 AND status != 'cancelled' AND (payment_status = 'unpaid' "
      "OR payment_status IS NULL) AND (billing_status = 'pending' OR billing_status IS NULL) AND currency = 'EUR'");
  // SQLite says COVERING only when the index holds each column the query reads. Adding a column to
  // this count without adding it to the index fails here.
  EXPECT_NE(count.find("COVERING INDEX idx_session_tariff"), std::string::npos) << count;
}
