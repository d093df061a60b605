#include "database/record_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "support/raw_keys.h"
#include "test_env.h"

namespace {

// A record with one field of each kind the reader knows.
struct Probe {
  std::int64_t id = 0;
  std::string label;
  double amount = 0;
  bool flag = false;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  std::optional<std::int64_t> ref;
  std::optional<double> price;
};

}  // namespace

template <>
struct tolvarek_types::Record<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::tuple{json::field("id", &Probe::id),         json::field("label", &Probe::label),
                                            json::field("amount", &Probe::amount), json::field("flag", &Probe::flag),
                                            json::field("count", &Probe::count),   json::field("note", &Probe::note),
                                            json::field("ref", &Probe::ref),       json::field("price", &Probe::price)};
};

namespace {

using namespace tolvarek_desktop;

class RecordRows : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(db::Database::open(dir_.str() + "/v.db3", tolvarek_test::key_of(3), 1));
    conn().exec(
        "CREATE TABLE t(id INTEGER, label TEXT, amount NUMERIC, flag INTEGER, count INTEGER, note TEXT, ref INTEGER, "
        "price NUMERIC)");
  }
  db::Connection& conn() {
    if (!lease_) lease_.emplace(db_->connection());
    return **lease_;
  }

  tolvarek_test::TempDir dir_;
  std::optional<db::Database> db_;
  std::optional<db::Database::Lease> lease_;
};

// The columns come in any order, under aliases, with columns the record does not list between
// them; each row of the statement is read by the columns found once.
TEST_F(RecordRows, ReadsEachFieldFromTheColumnOfItsNameWhateverTheOrder) {
  conn().exec(
      "INSERT INTO t VALUES (1, 'un', 12, 1, 4, 'n', 9, 2.5), (2, 'deux', 1.25, 0, -3, NULL, NULL, NULL), "
      "(3, 'trois', 0, 7, 0, '', 0, 3)");
  auto st = conn().prepare(
      "SELECT price, note, 'extra' AS other, count, flag, amount, label AS label, ref, id FROM t ORDER BY id");
  const db::RecordReader<Probe> reader(st);
  std::vector<Probe> rows;
  while (st.step()) rows.push_back(reader.read(st));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].label, "un");
  EXPECT_EQ(rows[0].amount, 12.0);  // an integer in a NUMERIC column reads as a number
  EXPECT_TRUE(rows[0].flag);
  EXPECT_EQ(rows[0].count, 4u);
  EXPECT_EQ(rows[0].note, "n");
  EXPECT_EQ(rows[0].ref, 9);
  EXPECT_EQ(rows[0].price, 2.5);

  EXPECT_EQ(rows[1].label, "deux");
  EXPECT_EQ(rows[1].amount, 1.25);
  EXPECT_FALSE(rows[1].flag);
  EXPECT_EQ(rows[1].count, 0u) << "a negative count reads as 0";
  EXPECT_EQ(rows[1].note, std::nullopt);
  EXPECT_EQ(rows[1].ref, std::nullopt);
  EXPECT_EQ(rows[1].price, std::nullopt);

  EXPECT_TRUE(rows[2].flag) << "any integer but 0 is true";
  EXPECT_EQ(rows[2].note, std::optional<std::string>(""));
  EXPECT_EQ(rows[2].ref, std::optional<std::int64_t>(0));
  EXPECT_EQ(rows[2].price, std::optional<double>(3.0));
}

// A NULL in each required field fails as the typed reads do, with the column's place in this
// statement and the field's name.
TEST_F(RecordRows, ANullInARequiredFieldFailsNamingItsColumn) {
  const struct {
    const char* column;
    int index;
  } required[] = {{"id", 4}, {"label", 3}, {"amount", 2}, {"flag", 1}, {"count", 0}};
  for (const auto& c : required) {
    SCOPED_TRACE(c.column);
    conn().exec("DELETE FROM t");
    conn().exec("INSERT INTO t VALUES (1, 'un', 12, 1, 4, NULL, NULL, NULL)");
    conn().exec(std::string("UPDATE t SET ") + c.column + " = NULL");
    auto st = conn().prepare("SELECT count, flag, amount, label, id, note, ref, price FROM t");
    ASSERT_TRUE(st.step());
    try {
      (void)db::read_record<Probe>(st);
      ADD_FAILURE() << "a NULL was read as a value";
    } catch (const db::SqlError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid column type Null at index: " + std::to_string(c.index) + ", name: " + c.column);
    }
  }
}

// A field the query lost fails when the reader is made, before any row; the fields the caller
// fills itself need no column and are left as they were.
TEST_F(RecordRows, AFieldWithoutAColumnFailsUnlessTheCallerFillsIt) {
  conn().exec("INSERT INTO t VALUES (1, 'un', 12, 1, 4, 'n', 9, 2.5)");
  auto st = conn().prepare("SELECT id, label, amount, flag, count, note, ref FROM t");
  try {
    const db::RecordReader<Probe> reader(st);
    ADD_FAILURE() << "the reader took a query without price";
  } catch (const db::SqlError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid column name: price");
  }
  const db::RecordReader<Probe> reader(st, {"note", "price"});
  ASSERT_TRUE(st.step());
  const Probe p = reader.read(st);
  EXPECT_EQ(p.label, "un");
  EXPECT_EQ(p.ref, 9);
  EXPECT_EQ(p.note, std::nullopt) << "a field filled by the caller is not read, even with a column";
  EXPECT_EQ(p.price, std::nullopt);
  // A required field the caller fills is left empty, not read as a NULL.
  const db::RecordReader<Probe> without_label(st, {"label", "price"});
  const Probe q = without_label.read(st);
  EXPECT_EQ(q.label, "");
  EXPECT_EQ(q.id, 1);
}

}  // namespace
