/*
 * Registers an FTS5 tokenizer that wraps unicode61 and drops tokens of kMaxTokenBytes or more.
 * Registration fetches the connection's FTS5 API and passes it along as user data, so that
 * words_create can find unicode61 through it. Each tokenizer instance owns one inner instance, and
 * its tokens pass through filter_token on their way to FTS5.
 */
#include "database/word_tokenizer.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvarek_desktop::db {

namespace {

// FTS5 hands out its API by writing through a pointer bound to this query; the result stays null
// when the prepare fails.
fts5_api* fts5_api_of(sqlite3* handle) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    // FTS5 accepts the pointer only under this exact type string.
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api;
}

struct Wrapped {
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

struct Filter {
  void* ctx;
  int (*emit)(void*, int, const char*, int, int, int);
};

int filter_token(void* p, int flags, const char* token, int n, int start, int end) {
  auto* f = static_cast<Filter*>(p);
  // SQLITE_OK skips just this token; an error code would end the tokenizing of the whole text.
  if (n >= kMaxTokenBytes) return SQLITE_OK;
  return f->emit(f->ctx, flags, token, n, start, end);
}

int words_create(void* user, const char** args, int nargs, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(user);
  auto wrapped = std::make_unique<Wrapped>();
  void* inner_user = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &inner_user, &wrapped->inner);
  if (rc != SQLITE_OK) return rc;
  // The default comes first, so a remove_diacritics among the table's own arguments is parsed
  // later and wins.
  std::vector<const char*> inner_args{"remove_diacritics", "2"};
  for (int i = 0; i < nargs; ++i) inner_args.push_back(args[i]);
  rc = wrapped->inner.xCreate(inner_user, inner_args.data(), static_cast<int>(inner_args.size()), &wrapped->instance);
  // Ownership passes to FTS5, which gives it back through words_delete; on the earlier returns
  // unique_ptr frees the wrapper.
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(wrapped.release());
  return SQLITE_OK;
}

void words_delete(Fts5Tokenizer* t) {
  auto* wrapped = reinterpret_cast<Wrapped*>(t);
  if (wrapped->instance) wrapped->inner.xDelete(wrapped->instance);
  delete wrapped;
}

int words_tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int n,
                   int (*emit)(void*, int, const char*, int, int, int)) {
  auto* wrapped = reinterpret_cast<Wrapped*>(t);
  // Can live on the stack, as xTokenize makes its callbacks before it returns.
  Filter filter{ctx, emit};
  return wrapped->inner.xTokenize(wrapped->instance, &filter, flags, text, n, filter_token);
}

}  // namespace

void register_word_tokenizer(Connection& conn) {
  fts5_api* api = fts5_api_of(conn.raw());
  if (!api) throw SqlError(SQLITE_ERROR, "FTS5 is not available");
  fts5_tokenizer tokenizer{words_create, words_delete, words_tokenize};
  int rc = api->xCreateTokenizer(api, kWordTokenizer, api, &tokenizer, nullptr);
  if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errstr(rc));
}

}  // namespace tolvarek_desktop::db
