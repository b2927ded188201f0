// The words of the interpreter's command table, read from its source (src/app/cli.cpp): the
// texts of its entries L("word", ...) and P("word", ...).
#pragma once
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace trelk::test {

inline std::set<std::string> command_words() {
  std::ifstream in(std::filesystem::path(TRELK_SOURCE_DIR) / "src" / "app" / "cli.cpp", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> commands;
  for (std::size_t at = 0; (at = table.find("(\"", at)) != std::string::npos; at += 2) {
    if (at < 2 || (table[at - 1] != 'L' && table[at - 1] != 'P') || std::isalnum(static_cast<unsigned char>(table[at - 2])))
      continue;
    commands.insert(table.substr(at + 2, table.find('"', at + 2) - at - 2));
  }
  return commands;
}

}  // namespace trelk::test
