// The folders of src/ are floors: a file may include headers of its own folder and of the
// folders below it, never of one above. A folder with folders of its own (stability/) is cut
// the same way: its subfolders are floors below it, in the order the table gives them. The
// order is the floor table of README.md, written there once; this reads every include line of
// src/ and names each one that runs upwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.hpp"

namespace {

namespace fs = std::filesystem;

// The floors bottom to top: the rows of the README's table that begins "| Floor | Holds |",
// each "| `folder/` | what it holds |". A folder not listed there is an error of its own, so a
// new folder must be given its floor.
std::vector<std::string> read_floors() {
  std::ifstream in(fs::path(TRELK_SOURCE_DIR) / "README.md");
  std::vector<std::string> floors;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (!in_table) {
      in_table = line.rfind("| Floor | Holds |", 0) == 0;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| `", 0) != 0) break;
    const std::size_t close = line.find("/` |", 3);
    floors.push_back(close == std::string::npos ? std::string() : line.substr(3, close - 3));
  }
  return floors;
}

const std::vector<std::string> floors = read_floors();

int floor_of(std::string_view folder) {
  const auto it = std::find(floors.begin(), floors.end(), folder);
  return it == floors.end() ? -1 : static_cast<int>(it - floors.begin());
}

// The folder of a line '#include "folder/file"' (its whole path: "stability/svd" for
// "stability/svd/truncated_svd.hpp"); empty for any other line.
std::string included_folder(std::string_view line) {
  const auto skip_blanks = [&](std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
  };
  std::size_t at = skip_blanks(0);
  if (at >= line.size() || line[at] != '#') return {};
  at = skip_blanks(at + 1);
  if (line.substr(at, 7) != "include") return {};
  at = skip_blanks(at + 7);
  if (at >= line.size() || line[at] != '"') return {};
  const std::size_t close = line.find('"', at + 1);
  if (close == std::string_view::npos) return {};
  const std::size_t slash = line.substr(0, close).rfind('/');
  if (slash == std::string_view::npos || slash < at) return {};
  return std::string(line.substr(at + 1, slash - at - 1));
}

// One line per offence: "file:line: includes folder/header.hpp from a higher floor".
std::vector<std::string> upward_includes(const fs::path& src) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string folder = rel.parent_path().generic_string();
    if (folder.empty()) continue;  // a file directly in src/
    const int own = floor_of(folder);
    if (own < 0) {
      found.push_back(rel.string() + ": folder " + folder + " has no floor");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string folder_included = included_folder(line);
      if (folder_included.empty()) continue;
      const int target = floor_of(folder_included);
      if (target > own || target < 0)
        found.push_back(rel.string() + ":" + std::to_string(number) + ": includes " + folder_included +
                        "/ from a higher floor");
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The table names every folder of src/ that holds sources once, each in a row of its own, a
// subfolder by its path (help/topics/ holds texts only).
TEST(IncludeFloors, TheReadmeTableNamesEveryFolderOnce) {
  const fs::path src = fs::path(TRELK_SOURCE_DIR) / "src";
  std::vector<std::string> folders, listed = floors;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const std::string folder = fs::relative(e.path(), src).parent_path().generic_string();
    if (!folder.empty()) folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, folders);
  EXPECT_EQ(floors.front(), "base");
  EXPECT_EQ(floors.back(), "app");
  // A folder's subfolders lie directly below it, so that nothing between them can include
  // the folder's own files while they include it.
  for (std::size_t i = 0; i < floors.size(); ++i) {
    const std::size_t slash = floors[i].rfind('/');
    if (slash == std::string::npos) continue;
    const std::string parent = floors[i].substr(0, slash);
    std::size_t j = i + 1;
    while (j < floors.size() && floors[j].rfind(parent + "/", 0) == 0) ++j;
    EXPECT_TRUE(j < floors.size() && floors[j] == parent) << floors[i] << " is not followed by its folder " << parent << "/";
  }
}

TEST(IncludeFloors, NoIncludeRunsUpward) {
  const std::vector<std::string> found = upward_includes(fs::path(TRELK_SOURCE_DIR) / "src");
  for (const std::string& f : found) ADD_FAILURE() << f;
}

TEST(IncludeFloors, UpwardIncludeIsFound) {
  trelk::test::scratch_dir dir("floors");
  fs::create_directories(dir.path / "mesh");
  fs::create_directories(dir.path / "timeint");
  dir.write("mesh/a.cpp", "#include \"mesh/a.hpp\"\n#include \"base/console.hpp\"\n");
  dir.write("timeint/b.cpp", "#include \"mesh/a.hpp\"\n");
  EXPECT_TRUE(upward_includes(dir.path).empty());
  dir.write("mesh/c.cpp", "#include <vector>\n\n  #include \"timeint/b.hpp\"\n");
  fs::create_directories(dir.path / "extra");
  dir.write("extra/d.hpp", "#pragma once\n");
  const std::vector<std::string> found = upward_includes(dir.path);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "extra/d.hpp: folder extra has no floor");
  EXPECT_EQ(found[1], "mesh/c.cpp:3: includes timeint/ from a higher floor");
}

// Inside a folder cut into subfolders: a subfolder may include those below it, the folder
// itself may include them all, and none may include the folder's own files or a later one.
TEST(IncludeFloors, UpwardIncludeInsideAFolderIsFound) {
  trelk::test::scratch_dir dir("subfloors");
  for (const char* f : {"stability", "stability/watch", "stability/svd", "stability/modal"})
    fs::create_directories(dir.path / f);
  dir.write("stability/svd/a.cpp", "#include \"stability/watch/w.hpp\"\n#include \"mesh/m.hpp\"\n");
  dir.write("stability/modal/b.cpp", "#include \"stability/svd/a.hpp\"\n");
  dir.write("stability/c.cpp", "#include \"stability/modal/b.hpp\"\n#include \"stability/c.hpp\"\n");
  EXPECT_TRUE(upward_includes(dir.path).empty());
  dir.write("stability/watch/d.cpp", "#include \"stability/svd/a.hpp\"\n");
  dir.write("stability/svd/e.cpp", "#include \"stability/c.hpp\"\n");
  const std::vector<std::string> found = upward_includes(dir.path);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "stability/svd/e.cpp:1: includes stability/ from a higher floor");
  EXPECT_EQ(found[1], "stability/watch/d.cpp:1: includes stability/svd/ from a higher floor");
}

}  // namespace
