# The built interface is compressed into a generated C++ source at build time.
add_executable(tolvarek_embed_assets tools/embed_assets/main.cpp)
target_link_libraries(tolvarek_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
set_target_properties(tolvarek_embed_assets PROPERTIES CXX_STANDARD 20)
tolvarek_warnings(tolvarek_embed_assets)

file(GLOB_RECURSE TOLVAREK_UI_FILES CONFIGURE_DEPENDS "${TOLVAREK_UI_DIST}/*")
set(TOLVAREK_UI_GENERATED "${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp")
add_custom_command(
  OUTPUT "${TOLVAREK_UI_GENERATED}"
  COMMAND tolvarek_embed_assets "${TOLVAREK_UI_DIST}" "${TOLVAREK_UI_GENERATED}"
  DEPENDS tolvarek_embed_assets ${TOLVAREK_UI_FILES}
  COMMENT "Embedding the interface files"
  VERBATIM)
add_library(tolvarek_ui_assets STATIC "${TOLVAREK_UI_GENERATED}")
target_include_directories(tolvarek_ui_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
