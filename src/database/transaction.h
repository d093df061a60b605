#pragma once

#include "database/database.h"

namespace tolvarek_desktop::db {

// Whether a transaction is open on `conn` (a BEGIN without its COMMIT or ROLLBACK yet).
bool in_transaction(Connection& conn);

// One transaction on a connection: begun on construction, rolled back when it ends without
// commit() (a failed ROLLBACK is ignored: the engine may already have ended the transaction).
// Immediate takes the write lock at once, so a check and the write that depends on it see the
// same data even when another connection writes meanwhile.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };

  explicit Transaction(Connection& conn, Mode mode = Mode::Immediate) : conn_(conn) {
    conn_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE;" : "BEGIN;");
  }
  ~Transaction() {
    if (open_) {
      try {
        conn_.exec("ROLLBACK;");
      } catch (const SqlError&) {
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    conn_.exec("COMMIT;");
    open_ = false;
  }

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace tolvarek_desktop::db
