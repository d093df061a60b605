// Search folding: the backend function and the SQL function give the same text for every input,
// and the SQL function fails the statement on anything that is not UTF-8 text.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "database/database.h"
#include "domain/text.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

// The texts are std::string because one row holds a NUL byte, which a C string could not carry
// past; the name only labels a failure, so a plain pointer does.
struct FoldCase {
  const char* name;
  std::string input;
  std::string folded;
};

// A folded text must also fold to itself, since the table test folds it a second time, so write it
// in decomposed form: the two Hangul syllables give six jamo. The row with a NUL passes the length
// 5, without which the string would end before that byte.
const FoldCase kFoldCases[] = {
    {"acute dropped", "Émilie", "emilie"},
    {"cedilla dropped", "ÇA VA", "ca va"},
    {"apostrophe kept", "L'été", "l'ete"},
    {"spaces and punctuation kept", "Noël  !", "noel  !"},
    {"ring and diaeresis dropped", "Ångström", "angstrom"},
    {"dotted capital I", "İstanbul", "istanbul"},
    {"sharp s kept", "Straße", "straße"},
    {"ligature OE lower-cased", "ŒUVRE", "œuvre"},
    {"O with stroke kept", "Øystein", "øystein"},
    {"compatibility ligature kept", "\uFB01che", "\uFB01che"},
    {"full-width only lower-cased", "\uFF21\uFF11", "\uFF41\uFF11"},
    {"final sigma", "ΣΟΦΟΣ", "σοφο\u03C2"},
    {"sigma before a mark is not final", "ΣΑΣ\u0301Α", "σασα"},
    {"Hangul split into jamo", "한국", "\u1112\u1161\u11AB\u1100\u116E\u11A8"},
    {"empty", "", ""},
    {"no letters", "12 - 34, (56)!", "12 - 34, (56)!"},
    {"already folded", "ecole helene", "ecole helene"},
    {"decomposed input", "e\u0301", "e"},
    {"precomposed input", "é", "e"},
    {"marks outside the block survive", "a\u1DC0b\u20D0", "a\u1DC0b\u20D0"},
    {"marks put in canonical order", "\u05D0\u0591\u05B0", "\u05D0\u05B0\u0591"},
    {"control characters and NUL kept", std::string("A\tB\0C", 5), std::string("a\tb\0c", 5)},
    {"outside the BMP", "\U0001D400\U0001F600", "\U0001D400\U0001F600"},
};

class NormalizeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    db::RawKey key;
    key.fill(0x21);
    db_.emplace(db::Database::open(dir_.str() + "/v.db3", key));
  }

  // Binding the text instead of writing it into the SQL lets apostrophes and NUL bytes through
  // without escaping.
  std::string fold_in_sql(const std::string& text) {
    auto lease = db_->connection();
    auto st = lease->prepare("SELECT normalize_search(?1)");
    st.bind(1, text);
    // EXPECT, not ASSERT, because ASSERT returns without a value and this method has to give one.
    EXPECT_TRUE(st.step());
    return st.column_text(0);
  }

  // Runs `sql` and answers the engine's error, or none when it succeeded.
  std::optional<db::SqlError> failure(const std::string& sql) {
    auto lease = db_->connection();
    try {
      auto st = lease->prepare(sql);
      // Stepping to the end matters when an early row succeeds: the nullable column case folds 'a'
      // first and fails on the NULL after it.
      while (st.step()) {
      }
    } catch (const db::SqlError& e) {
      return e;
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the vault closes before the directory object goes;
  // keep dir_ first.
  tolvarek_test::TempDir dir_;
  std::optional<db::Database> db_;
};

TEST_F(NormalizeSearch, BothFormsFoldTheTableAlike) {
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(c.name);
    // Both forms are held against the table, not against each other, so a mistake common to both
    // still fails.
    EXPECT_EQ(domain::text::normalize_for_search(c.input), c.folded);
    EXPECT_EQ(fold_in_sql(c.input), c.folded);
    EXPECT_EQ(domain::text::normalize_for_search(c.folded), c.folded) << "folding twice equals folding once";
  }
}

TEST_F(NormalizeSearch, AFoldedColumnMatchesAFoldedTerm) {
  auto lease = db_->connection();
  lease->exec("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('Émilie'), ('L''été'), ('Bob');");
  auto st = lease->prepare("SELECT name FROM t WHERE normalize_search(name) LIKE ?1 ORDER BY name");
  // The term folds to "ete" and the pattern becomes "%ete%". Of the folded names "emilie", "l'ete"
  // and "bob" one matches, and the row comes back in its stored spelling.
  st.bind(1, "%" + domain::text::normalize_for_search("ÉTÉ") + "%");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_text(0), "L'été");
  EXPECT_FALSE(st.step());
}

TEST_F(NormalizeSearch, AnythingButUtf8TextFailsTheStatement) {
  // A cast from a blob to TEXT keeps the bytes unchecked, which is how malformed text gets to the
  // function: ff occurs nowhere in UTF-8, eda080 would encode the surrogate U+D800, and c3
  // announces a second byte that is absent.
  const struct {
    const char* name;
    std::string sql;
    const char* names_in_message;
  } cases[] = {
      {"null", "SELECT normalize_search(NULL)", "NULL"},
      {"integer", "SELECT normalize_search(42)", "INTEGER"},
      {"real", "SELECT normalize_search(4.5)", "REAL"},
      {"blob", "SELECT normalize_search(x'41')", "BLOB"},
      {"invalid UTF-8", "SELECT normalize_search(CAST(x'41ff42' AS TEXT))", "UTF-8"},
      {"lone surrogate", "SELECT normalize_search(CAST(x'eda080' AS TEXT))", "UTF-8"},
      {"truncated sequence", "SELECT normalize_search(CAST(x'c3' AS TEXT))", "UTF-8"},
      // A LIKE over a NULL is not merely false: the whole statement fails.
      {"null in a condition", "SELECT 1 WHERE normalize_search(NULL) LIKE '%a%'", "NULL"},
      {"nullable column", "WITH t(v) AS (VALUES ('a'), (NULL)) SELECT normalize_search(v) FROM t", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = failure(c.sql);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_CONSTRAINT);
    // The narrower code tells a refusal by a function from a broken table constraint, which has
    // the same primary code.
    EXPECT_EQ(error->extended_code(), SQLITE_CONSTRAINT_FUNCTION);
    EXPECT_NE(std::string(error->what()).find(c.names_in_message), std::string::npos) << error->what();
  }
  EXPECT_FALSE(failure("SELECT normalize_search('ok')"));
  // Two arguments are not this function at all.
  EXPECT_TRUE(failure("SELECT normalize_search('a', 'b')"));
}

TEST_F(NormalizeSearch, IsDeterministicSoIndexesMayUseIt) {
  auto lease = db_->connection();
  // SQLite refuses an index on an expression whose function is not registered as deterministic, so
  // without that flag this call would already throw.
  lease->exec(
      "CREATE TABLE p (name TEXT NOT NULL); CREATE INDEX p_folded ON p (normalize_search(name));"
      "INSERT INTO p VALUES ('Élise');");
  auto st = lease->prepare("SELECT COUNT(*) FROM p WHERE normalize_search(name) = 'elise'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int64(0), 1);
}

}  // namespace
