/*
 * Checks that window geometry survives a restart through a JSON file, and that a bad file or a
 * failed save never becomes an exception. The tests write through WindowStateStore or put raw text
 * on disk, then read back with a new store or with parse_window_states. Each works in its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/window_state.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop::shell;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // a store opens it.
  std::ofstream(p) << text;
}

TEST(ShellCoreWindowState, SavedGeometryIsRestoredByTheNextStart) {
  tolvarek_test::TempDir dir;
  const std::string path = (dir.path() / "config" / "window-state.json").string();  // directory not there yet
  WindowGeometry main{1024, 700, 40, 30, false};
  WindowGeometry other{800, 600, std::nullopt, std::nullopt, true};
  {
    // The inner scope ends this store before the next one is made, so what the second store
    // returns must have come from the file.
    WindowStateStore store(path);
    EXPECT_FALSE(store.get("main"));
    EXPECT_EQ(store.put("main", main), std::nullopt);
    EXPECT_EQ(store.put("automation-1", other), std::nullopt);
  }
  WindowStateStore reopened(path);
  EXPECT_EQ(reopened.get("main"), main);
  EXPECT_EQ(reopened.get("automation-1"), other);
  // Saving one window keeps the others' entries.
  WindowGeometry moved{1024, 700, -200, 0, true};
  EXPECT_EQ(reopened.put("main", moved), std::nullopt);
  // A new store for each check reads the file again instead of the memory of the store that saved.
  EXPECT_EQ(WindowStateStore(path).get("automation-1"), other);
  EXPECT_EQ(WindowStateStore(path).get("main"), moved);
  // No temporary file may stay beside the saved one.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(ShellCoreWindowState, DamagedFileRestoresNothingAndIsReplacedOnSave) {
  tolvarek_test::TempDir dir;
  const fs::path path = dir.path() / "window-state.json";
  // In turn: an empty file, cut-off JSON, no JSON at all, a list where an object is expected, and
  // an entry that is a number instead of an object.
  for (const char* text : {"", "{", "not json", "[1,2]", "{\"main\": 5}"}) {
    write_all(path, text);
    WindowStateStore store(path.string());
    EXPECT_FALSE(store.get("main")) << text;
  }
  // The file still holds the last damaged text, so this save has to replace it.
  WindowStateStore store(path.string());
  ASSERT_EQ(store.put("main", {900, 500, 1, 2, false}), std::nullopt);
  EXPECT_EQ(parse_window_states(read_all(path)).at("main"), (WindowGeometry{900, 500, 1, 2, false}));
}

TEST(ShellCoreWindowState, ImplausibleEntriesAreSkipped) {
  auto states = parse_window_states(R"({
    "ok":        {"width": 800, "height": 600, "x": 10, "y": 20, "maximized": true},
    "zero":      {"width": 0, "height": 600},
    "negative":  {"width": -5, "height": 600},
    "huge":      {"width": 800, "height": 99999999999},
    "text":      {"width": "800", "height": 600},
    "fraction":  {"width": 800.5, "height": 600},
    "half_pos":  {"width": 800, "height": 600, "x": 10},
    "far_pos":   {"width": 800, "height": 600, "x": 10, "y": 1000000000},
    "odd_flag":  {"width": 800, "height": 600, "maximized": "yes"}
  })");
  EXPECT_EQ(states.at("ok"), (WindowGeometry{800, 600, 10, 20, true}));
  // A size that is zero, negative, too large, quoted or fractional drops the whole entry, while
  // its neighbours in the same file are kept.
  for (const char* bad : {"zero", "negative", "huge", "text", "fraction"}) EXPECT_FALSE(states.count(bad)) << bad;
  // A position that cannot be used is dropped; the size still counts.
  EXPECT_EQ(states.at("half_pos"), (WindowGeometry{800, 600, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(states.at("far_pos"), (WindowGeometry{800, 600, std::nullopt, std::nullopt, false}));
  // A flag that is not a boolean reads as false and does not cost the entry its size.
  EXPECT_FALSE(states.at("odd_flag").maximized);
}

TEST(ShellCoreWindowState, SaveFailureIsReportedNotThrown) {
  tolvarek_test::TempDir dir;
  // A regular file where the directory should be.
  write_all(dir.path() / "blocker", "x");
  // The parent of this path is a regular file, so neither the directory nor the state file can be
  // created, and put has to return an error text.
  WindowStateStore store((dir.path() / "blocker" / "window-state.json").string());
  EXPECT_TRUE(store.put("main", {800, 600, std::nullopt, std::nullopt, false}).has_value());
}

}  // namespace
