/*
 * Turns a user's search text into an FTS5 MATCH expression, in a strict and a lenient way. Both
 * cut the text into clauses, each an occurrence with a ready expression, and hand the list to one
 * function that joins them. The strict scan runs left to right and answers malformed input with an
 * error; the lenient one keeps only words and has no error to return. User text enters the
 * expression either as a quoted string or as a field name found in a fixed list, so FTS5 does not
 * read it as syntax.
 */
#include "services/search/search_query.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

#include "domain/text.h"

namespace tolvarek_desktop::services {

namespace {

constexpr const char* kDefaultColumns = "{patient_first_name patient_last_name body}";
constexpr std::array<std::string_view, 4> kSearchableFields{"patient_first_name", "patient_last_name", "snippet",
                                                            "body"};
// Naming one of these is still an error, but with a message that tells it apart from an unknown
// field.
constexpr std::array<std::string_view, 7> kStoredOnlyFields{
    "doc_type", "entity_id", "note_id", "patient_id", "patient_name_sort", "session_date", "chunk_index"};

enum class Occur { Should, Must, MustNot };

struct Clause {
  Occur occur = Occur::Should;
  std::string expr;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Parentheses only separate terms and group nothing: "(a OR b) AND c" reads the same as "a OR b
// AND c".
bool is_separator(char c) { return is_space(c) || c == '(' || c == ')'; }

// A term the tokenizer would cut into nothing (only punctuation or symbols) is left out rather
// than sent as an empty phrase.
bool has_word_char(std::string_view text) {
  for (char32_t cp : domain::text::code_points(text)) {
    if (u_isalnum(static_cast<UChar32>(cp)) || u_charType(static_cast<UChar32>(cp)) == U_PRIVATE_USE_CHAR) return true;
  }
  return false;
}

// Inner quotes are doubled, the FTS5 escape, so a"b becomes "a""b" and cannot end the string
// early.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string term_expr(std::string_view columns, std::string_view text) {
  return std::string(columns) + " : " + quoted(text);
}

bool identifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string combine(const std::vector<Clause>& clauses) {
  std::vector<const Clause*> must, should, must_not;
  for (const auto& c : clauses) {
    if (c.occur == Occur::Must) must.push_back(&c);
    else if (c.occur == Occur::Should) should.push_back(&c);
    else must_not.push_back(&c);
  }
  // With required terms the optional ones no longer decide what matches.
  const auto& positive = must.empty() ? should : must;
  // NOT in FTS5 needs a left operand, so a list holding only exclusions has no valid expression
  // and gives the empty one.
  if (positive.empty()) return {};
  std::string expr = "(";
  for (std::size_t i = 0; i < positive.size(); ++i) {
    if (i > 0) expr += must.empty() ? " OR " : " AND ";
    expr += positive[i]->expr;
  }
  expr += ")";
  // Each exclusion wraps the result so far: a and b optional with c excluded gives ((a OR b) NOT
  // c).
  for (const Clause* c : must_not) expr = "(" + expr + " NOT " + c->expr + ")";
  return expr;
}

}  // namespace

domain::Result<std::string, QueryParseError> parse_search_query(std::string_view text) {
  std::vector<Clause> clauses;
  enum class Op { None, And, Or, Not } pending = Op::None;
  std::size_t i = 0;
  const std::size_t n = text.size();

  // Applies the pending operator to the new term and clears it, even when the term turns out
  // empty. There is no precedence: in "a OR b AND c" the AND makes b and c required, a stays
  // optional, and the result is (b AND c).
  auto add = [&](Occur occur, std::string expr) {
    if (pending == Op::Not) occur = Occur::MustNot;
    if (pending == Op::And && occur != Occur::MustNot) {
      occur = Occur::Must;
      // Only an optional left neighbour is raised to required; an excluded one stays excluded.
      if (!clauses.empty() && clauses.back().occur == Occur::Should) clauses.back().occur = Occur::Must;
    }
    pending = Op::None;
    if (!expr.empty()) clauses.push_back({occur, std::move(expr)});
  };

  while (i < n) {
    while (i < n && is_separator(text[i])) ++i;
    if (i >= n) break;

    Occur occur = Occur::Should;
    bool prefixed = false;
    // A sign counts only when it touches a term. A lone "-" goes on as a word and is dropped for
    // having no letter or digit.
    if ((text[i] == '+' || text[i] == '-') && i + 1 < n && !is_separator(text[i + 1])) {
      occur = text[i] == '+' ? Occur::Must : Occur::MustNot;
      prefixed = true;
      ++i;
    }

    std::string columns = kDefaultColumns;
    std::string term;
    if (text[i] != '"') {
      std::size_t start = i;
      while (i < n && !is_separator(text[i]) && text[i] != '"') ++i;
      std::string word(text.substr(start, i - start));
      // Operators are uppercase only, and a sign makes them plain terms, so "+AND" looks for the
      // word. A later operator replaces a pending one: "a AND NOT b" excludes b and leaves a
      // optional.
      if (!prefixed && (word == "AND" || word == "OR" || word == "NOT")) {
        pending = word == "AND" ? Op::And : word == "OR" ? Op::Or : Op::Not;
        continue;
      }
      const auto colon = word.find(':');
      // Digits pass as a name, so "14:30" fails below as unknown field `14`, while ":30" has
      // nothing before its colon and stays a plain term.
      if (colon != std::string::npos && colon > 0 && identifier(std::string_view(word).substr(0, colon))) {
        const std::string field = word.substr(0, colon);
        bool known = false;
        for (auto f : kSearchableFields) known = known || f == field;
        if (!known) {
          for (auto f : kStoredOnlyFields) {
            if (f == field) return QueryParseError{"field `" + field + "` is not searchable"};
          }
          return QueryParseError{"unknown field `" + field + "`"};
        }
        columns = field;
        word = word.substr(colon + 1);
        // An empty word is fine when a quote follows at once: in body:"two words" the phrase code
        // below uses the column chosen here.
        if (word.empty() && (i >= n || text[i] != '"')) return QueryParseError{"missing term after `" + field + ":`"};
      }
      if (i < n && text[i] == '"') {
        if (!word.empty()) return QueryParseError{"unexpected quote"};
      } else {
        add(occur, has_word_char(word) ? term_expr(columns, word) : std::string());
        continue;
      }
    }
    // A quoted phrase.
    ++i;
    // The phrase runs to the very next quote, blanks and parentheses included; a quote cannot be
    // escaped inside it.
    const std::size_t close = text.find('"', i);
    if (close == std::string_view::npos) return QueryParseError{"unbalanced quote"};
    term = std::string(text.substr(i, close - i));
    i = close + 1;
    add(occur, has_word_char(term) ? term_expr(columns, term) : std::string());
  }
  return combine(clauses);
}

std::string plain_words_query(std::string_view text) {
  // Every run of letters and digits is a word of its own: "RDV:suivi" looks for "RDV" or "suivi".
  std::vector<Clause> clauses;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) clauses.push_back({Occur::Should, term_expr(kDefaultColumns, word)});
    word.clear();
  };
  for (const auto& piece : domain::text::split_whitespace(text)) {
    std::size_t i = 0;
    while (i < piece.size()) {
      // At least one byte is taken, so the loop advances even if the length comes back as zero.
      const std::size_t len =
          std::max<std::size_t>(1, domain::text::first_char_bytes(std::string_view(piece).substr(i)));
      const std::string ch = piece.substr(i, len);
      if (has_word_char(ch)) word += ch;
      else flush();
      i += len;
    }
    // Whitespace ends a word too; without this the last word of one piece would merge with the
    // next.
    flush();
  }
  return combine(clauses);
}

}  // namespace tolvarek_desktop::services
