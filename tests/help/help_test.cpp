// The help command: every topic and the command list printed through the executable and
// compared byte for byte with their text files, the rules of the lookup, and the layout that
// the texts keep.
#include "help/help.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_utils.hpp"
#include "command_words.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

const fs::path help_dir = fs::path(TRELK_SOURCE_DIR) / "src" / "help";
const std::string heading = "\n  HELP UTILITY - Detailed command description:\n\n";
const std::string not_found = heading + "  Command not recognised or description not found.\n";

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A topic file: its words (the first line, "#words ...") and the text that help prints.
struct topic_file {
  std::vector<std::string> words;
  std::string text;
};

std::vector<topic_file> topic_files() {
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(help_dir / "topics")) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<topic_file> out;
  for (const fs::path& p : paths) {
    const std::string bytes = read_bytes(p);
    const std::size_t lf = bytes.find('\n');
    topic_file t;
    std::istringstream head(bytes.substr(0, lf));
    std::string tag;
    head >> tag;
    for (std::string w; head >> w;) t.words.push_back(w);
    t.text = bytes.substr(lf + 1);
    out.push_back(t);
  }
  return out;
}

// What each command line of one run printed: the run types help lines and nothing else, and
// every reply ends where the blank line before the next prompt begins. `ends` is the last line
// before the memory report, which names the lines not carried out.
std::map<std::string, std::string> replies_to(const std::vector<std::string>& commands, const std::string& ends) {
  test::scratch_dir dir{"help"};
  dir.write("box.msh", test::mesh_rect(1, 1, 0.0, 1.0, 0.0, 1.0, {1, 1, 1, 1}));
  dir.write("trelk.cfg", "mesh_file box.msh\nbtag 1 vel 1\n");
  std::string script;
  for (const std::string& c : commands) script += c + "\n";
  const test::run_result r = test::run_trelk(dir.path, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("\n" + ends + "\n     Current memory usage: "), std::string::npos)
      << r.output.substr(r.output.size() - std::min<std::size_t>(r.output.size(), 1500));
  const std::string prompt = " \n   Enter command: > ";  // the echo follows behind a blank
  std::map<std::string, std::string> replies;
  std::size_t at = r.output.find(prompt);
  for (const std::string& c : commands) {
    if (at == std::string::npos) {
      ADD_FAILURE() << "no prompt for " << c;
      break;
    }
    const std::size_t start = at + prompt.size();
    const std::size_t echo_end = r.output.find('\n', start);
    EXPECT_EQ(r.output.substr(start, echo_end - start), " " + c);
    at = r.output.find(prompt, echo_end);
    replies[c] = r.output.substr(echo_end + 1, at == std::string::npos ? std::string::npos : at - echo_end - 1);
  }
  return replies;
}

// Lines typed at the prompt and the topic whose text each must print (nullptr: the not-found line),
// after the warning of a further token passed over.
const struct lookup_case {
  const char* line;
  const char* topic;
  const char* passed_over = "";
} lookup_cases[] = {
    {"help ADVECT", "advect"},
    {"help Advect", "advect"},
    {"HELP advect", "advect"},
    {"help adv", nullptr},
    {"help advects", nullptr},
    {"help base", "base"},
    {"help stokes", "stokes"},
    {"help stepexp", "stepexp"},
    {"help gvar_rkv", "gvar_rkv"},
    {"help GVAR_RKV", "gvar_rkv"},
    {"help config", "config"},
    {"help bouss", "bouss"},
    {"help set rkv", "set", "     WARNING: \"rkv\" is an extra argument of \"HELP\"; it is ignored.\n"},
    {"help gvar_forcing", nullptr},
    {"help gvar_", nullptr},
};

// One run of the executable answers every help line of the tests below.
struct HelpRun : ::testing::Test {
  static inline std::vector<topic_file> topics;
  static inline std::map<std::string, std::string> reply;

  static void SetUpTestSuite() {
    topics = topic_files();
    std::vector<std::string> commands = {"help", "bouss"};
    for (const lookup_case& c : lookup_cases) commands.push_back(c.line);
    for (const topic_file& t : topics)
      for (const std::string& w : t.words) commands.push_back("help " + w);
    // "bouss", the second line, is no command: the one line of the run not carried out.
    reply = replies_to(commands,
                       "     Trelk ends with status 1: 1 command was not carried out: "
                       "line 2 \"bouss\" (not recognised).");
  }
  const topic_file& topic(const std::string& word) const {
    for (const topic_file& t : topics)
      if (std::find(t.words.begin(), t.words.end(), word) != t.words.end()) return t;
    throw std::runtime_error("no topic " + word);
  }
};

TEST_F(HelpRun, EveryTopicAndTheListPrintAsStored) {
  ASSERT_EQ(topics.size(), 144u);
  for (const topic_file& t : topics)
    for (const std::string& w : t.words) EXPECT_EQ(reply["help " + w], heading + t.text) << w;
  EXPECT_EQ(reply["help"], read_bytes(help_dir / "list.txt"));
}

TEST_F(HelpRun, LookupIsCaseFreeWholeWordAndIgnoresFurtherTokens) {
  for (const lookup_case& c : lookup_cases)
    EXPECT_EQ(reply[c.line], c.passed_over + (c.topic ? heading + topic(c.topic).text : not_found)) << c.line;

  // exit, quit and stop share one text; a withdrawn command is no command.
  EXPECT_EQ(reply["help quit"], reply["help exit"]);
  EXPECT_EQ(reply["help stop"], reply["help exit"]);
  const std::string exit_begins = heading +
                                  "  STOP, QUIT, EXIT: Exit TRELK.\n"
                                  "    Termination of the program is immediate, and unsaved work is lost.\n"
                                  "    A run reading its commands from a file or pipe ends with exit status 1 when a "
                                  "command of it\n    was not carried out";
  EXPECT_EQ(reply["help exit"].rfind(exit_begins, 0), 0u);
  EXPECT_EQ(reply["bouss"], "     Command not recognized: Type \"HELP\" for assistance.\n");
  // The list carries no heading of a topic.
  EXPECT_EQ(reply["help"].find("Detailed command description"), std::string::npos);
}

// The built table itself: the words, the first lines and the lengths the texts keep.
TEST(HelpTopics, WordsFirstLinesAndShapes) {
  ASSERT_EQ(help_topics.size(), 144u);
  std::set<std::string_view> words;
  std::size_t word_count = 0;
  for (const help_topic_t& t : help_topics) {
    for (const std::string_view w : t.words) words.insert(w), ++word_count;
    ASSERT_FALSE(t.lines.empty());
    const std::string first(t.lines.front());
    if (t.words.front() == "exit") {
      EXPECT_EQ(first, "  STOP, QUIT, EXIT: Exit TRELK.");
    } else {
      const std::string head = "  " + UCASE(t.words.front());
      EXPECT_TRUE(first.rfind(head, 0) == 0 && (first[head.size()] == ' ' || first[head.size()] == ':')) << first;
    }
    for (const std::string_view l : t.lines) {
      EXPECT_LE(l.size(), 139u);
      for (const char c : l) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << t.words.front() << ": " << l;
      // A dash option that begins a line stands at column 9, behind eight blanks.
      const std::size_t lead = l.find_first_not_of(' ');
      if (lead != std::string_view::npos && l[lead] == '-' && lead + 1 < l.size() && std::isalpha(l[lead + 1])) {
        EXPECT_EQ(lead, 8u) << t.words.front() << ": " << l;
      }
    }
  }
  EXPECT_EQ(word_count, 146u);
  EXPECT_EQ(words.size(), 146u);  // no word stands twice

  const auto lines_of = [](const char* w) { return FIND_HELP_TOPIC(w)->lines; };
  const struct {
    const char* word;
    std::size_t low, high;
  } sizes[] = {{"gvar_monitor", 1, 1}, {"immerse", 1, 1}, {"flowrate", 3, 12}, {"energyf", 4, 12},
               {"forces", 15, 15},       {"tecp", 85, 110}, {"dmd", 90, 125},   {"pod", 80, 120}};
  for (const auto& s : sizes) {
    EXPECT_GE(lines_of(s.word).size(), s.low) << s.word;
    EXPECT_LE(lines_of(s.word).size(), s.high) << s.word;
  }
  // The citation's page range, and the rule of an ambiguous frequency, alike in lsa and tg.
  const auto holds = [&](const char* w, std::string_view s) {
    for (const std::string_view l : lines_of(w))
      if (l.find(s) != std::string_view::npos) return true;
    return false;
  };
  for (const char* w : {"lsa", "tg"}) {
    EXPECT_TRUE(holds(w, "1435-1458")) << w;
    EXPECT_TRUE(holds(w, "    When the argument of a multiplier lies within 0.2 pi of pi, its frequency is ambiguous (it is"))
        << w;
    EXPECT_TRUE(holds(w, "    known only modulo 2 pi / T): shorten T.")) << w;
    EXPECT_TRUE(holds(w, "        -d")) << w;
    EXPECT_FALSE(holds(w, "November 2019")) << w;
  }

  // The mesh drawing: eleven lines of 68 characters, the first all blanks, before the last,
  // empty, line of the meshes text.
  const auto meshes = lines_of("meshes");
  ASSERT_GE(meshes.size(), 12u);
  EXPECT_EQ(meshes.back(), "");
  for (std::size_t i = meshes.size() - 12; i + 1 < meshes.size(); ++i) EXPECT_EQ(meshes[i].size(), 68u) << i;
  EXPECT_EQ(meshes[meshes.size() - 12], std::string(68, ' '));
  EXPECT_NE(meshes[meshes.size() - 13].size(), 68u);

  // Blank lines stand inside these texts only.
  std::set<std::string_view> with_blank_lines;
  for (const help_topic_t& t : help_topics)
    for (const std::string_view l : t.lines)
      if (l.find_first_not_of(' ') == std::string_view::npos) with_blank_lines.insert(t.words.front());
  EXPECT_EQ(with_blank_lines, (std::set<std::string_view>{"avg_one_dir", "config", "dmd", "l2", "lsa", "mask", "meshes",
                                                          "pod", "resid", "set", "tg", "vartg"}));
}

TEST(HelpList, LinesRulesAndColumns) {
  ASSERT_EQ(help_list.size(), 154u);
  std::vector<std::size_t> empty;
  for (std::size_t i = 0; i < help_list.size(); ++i) {
    const std::string_view l = help_list[i];
    if (l.empty()) {
      empty.push_back(i + 1);
      continue;
    }
    EXPECT_NE(l.back(), ' ') << i + 1;
    const std::size_t n = i + 1;
    // Entry lines: two blanks, the word and a colon, blanks, the summary from a fixed column.
    const std::size_t column = (n >= 6 && n <= 114)      ? 18
                               : (n >= 118 && n <= 140)  ? 27
                               : (n >= 144 && n <= 145)  ? 14
                               : (n >= 149)              ? 18
                                                         : 0;
    if (column == 0) continue;
    const std::size_t colon = l.find(':');
    EXPECT_EQ(l.substr(0, 2), "  ") << n;
    EXPECT_LT(colon, column - 2) << n;
    EXPECT_EQ(l.find_first_not_of(' ', colon + 1), column - 1) << n;
  }
  EXPECT_EQ(empty, (std::vector<std::size_t>{1, 3, 5, 115, 117, 141, 143, 146, 148, 154}));
  EXPECT_EQ(help_list[1], "  HELP UTILITY:");
  EXPECT_NE(help_list[115].find("\"trelk.cfg\""), std::string_view::npos);
  EXPECT_NE(help_list[143].find("\"trelk.cfg\""), std::string_view::npos);
  EXPECT_EQ(help_list[146], "  ----------------   Not commands of this program    --------------------");
}

// Every word of the interpreter's command table (read from its source) has a topic of its own
// and a line in the command list. Above the list's last group every word is a command or a
// topic; the last group holds the words that are neither commands nor statements that the
// configuration reader (read from its source) knows.
TEST(HelpTopics, EveryCommandHasATopicAndAListLine) {
  const std::set<std::string> commands = test::command_words();
  ASSERT_EQ(commands.size(), 109u);  // the table's static_assert
  const std::string reader = read_bytes(fs::path(TRELK_SOURCE_DIR) / "src" / "mesh" / "config.cpp");
  std::set<std::string> listed, not_commands;  // upper-case words
  bool last_group = false;
  for (const std::string_view l : help_list) {
    last_group = last_group || l.find("   Not commands of this program   ") != std::string_view::npos;
    const std::size_t colon = l.find(':');
    if (l.size() < 3 || l.substr(0, 2) != "  " || l[2] == ' ' || colon == std::string_view::npos) continue;
    const std::string w(l.substr(2, colon - 2));
    if (w.find(' ') != std::string::npos) continue;
    (last_group ? not_commands : listed).insert(w);
  }
  for (const std::string& c : commands) {
    EXPECT_NE(FIND_HELP_TOPIC(c), nullptr) << c;
    EXPECT_TRUE(listed.count(UCASE(c))) << c;
  }
  for (const std::string& w : listed) EXPECT_TRUE(commands.count(LCASE(w)) || FIND_HELP_TOPIC(LCASE(w)) != nullptr) << w;
  EXPECT_EQ(not_commands, (std::set<std::string>{"LSA_1D", "SHIFTSCALAR", "STEADY", "GVAR_MOVREF", "GVAR_VERBOSE"}));
  for (const std::string& w : not_commands) {
    EXPECT_FALSE(commands.count(LCASE(w))) << w;
    EXPECT_EQ(reader.find('"' + LCASE(w) + '"'), std::string::npos) << w;
  }
}

}  // namespace
}  // namespace trelk
