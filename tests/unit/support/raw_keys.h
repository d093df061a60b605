#pragma once

#include "database/database.h"

namespace tolvarek_test {

// A raw vault key of one repeated byte: tests tell their vaults apart by the byte.
inline tolvarek_desktop::db::RawKey key_of(unsigned char fill) {
  tolvarek_desktop::db::RawKey k;
  k.fill(fill);
  return k;
}

}  // namespace tolvarek_test
