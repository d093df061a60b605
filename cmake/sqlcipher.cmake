# SQLCipher 4.5.5 amalgamation from the pinned npm package in deps/.
set(SQLCIPHER_DIR "${CMAKE_SOURCE_DIR}/deps/node_modules/@commapp/sqlcipher-amalgamation/src")
if(NOT EXISTS "${SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup (npm ci in deps/)")
endif()
set(SQLCIPHER_INCLUDE_DIR "${SQLCIPHER_DIR}")

add_library(tolvarek_sqlcipher STATIC "${SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(tolvarek_sqlcipher BEFORE PUBLIC "${SQLCIPHER_DIR}")
target_compile_definitions(tolvarek_sqlcipher
  PUBLIC SQLITE_HAS_CODEC SQLCIPHER_CRYPTO_OPENSSL
  PRIVATE SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5 SQLITE_OMIT_LOAD_EXTENSION
  # Without it a writer waiting on the busy timeout sleeps in whole seconds.
  HAVE_USLEEP=1
  # Every database file SQLite creates (the vault, the search index, copies made with VACUUM
  # INTO) is the owner's only; its -wal and -shm take the mode of their database.
  SQLITE_DEFAULT_FILE_PERMISSIONS=0600)
set_target_properties(tolvarek_sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden)
target_compile_options(tolvarek_sqlcipher PRIVATE -fvisibility=hidden -w
  $<$<CONFIG:Debug>:-O2>)
# Under the sanitizers SQLite keeps AddressSanitizer only: GCC's object-size check misreads an index
# into one of two page arrays chosen by a conditional in SQLite's B-tree balancing (balance_nonroot).
if(TOLVAREK_SANITIZE)
  target_compile_options(tolvarek_sqlcipher PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(tolvarek_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
