// The line reader: logical lines, directives, item splitting, typed reads and the error report.
#include "base/io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "support/allocation_count.hpp"
#include "support/harness.hpp"

namespace trelk {
namespace {

struct IoTest : ::testing::Test {
  void SetUp() override { reset_input_reader(); }
  void TearDown() override { reset_input_reader(); }
};

std::vector<std::string> items_of_line() {
  std::vector<std::string> out;
  for (int k = 0; k < input_reader.Nitems; ++k) {
    std::string s = "?";
    READA(s);
    out.push_back(input_reader.item_start[static_cast<std::size_t>(k + 1)] == 0 ? "<null>" : s);
  }
  return out;
}

// Reads the whole text; each logical line as its items joined by "|".
std::vector<std::string> read_all(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  while (!READ_LINE(in)) {
    std::string joined;
    for (const auto& s : items_of_line()) joined += (joined.empty() ? "" : "|") + s;
    lines.push_back(joined);
  }
  EXPECT_EQ(input_reader.Nitems, -1);
  return lines;
}

// Runs f and returns what it printed before the reader stopped the run, which ends it
// through the one way out: the fatal status, and the memory report last (left out here).
template <class F>
std::string stopped_output(F f) {
  test::stdout_capture cap;
  bool stopped = false;
  try {
    f();
  } catch (const trelk_stopped& s) {
    stopped = true;
    EXPECT_EQ(s.status, TRELK_EXIT_FATAL);
  }
  std::string out = cap.take();
  EXPECT_TRUE(stopped) << out;
  const std::size_t report = out.rfind("     Current memory usage: ");
  EXPECT_NE(report, std::string::npos) << out;
  EXPECT_NE(out.find("\n     Peak memory usage:    ", report), std::string::npos) << out;
  return out.substr(0, std::min(report, out.size()));
}

TEST_F(IoTest, SplitsItems) {
  struct sc {
    const char* line;
    const char* items;
  };
  const sc cases[] = {
      {"a,b", "a|b"},
      {"a b", "a|b"},
      {"a,,b", "a|<null>|b"},
      {"a, ,b", "a|<null>|b"},
      {",a", "<null>|a"},
      {"a,", "a"},
      {"step 100 (a hundred steps)", "step|100"},
      {"u(1)", "u"},
      {"'a b',c", "a b|c"},
      {"''", ""},
      {"x \"it's (here), ok\" y", "x|it's (here), ok|y"},
      {"f(nested (deep) c) g", "f|g"},
      {"a\tb", "a|b"},
      {"x#y!z", "x#y!z"},
      {"'q'(comment)r", "q|r"},
      {"(unclosed comment", ""},
  };
  for (const auto& c : cases) {
    const auto lines = read_all(std::string(c.line) + "\n");
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0], c.items) << c.line;
  }
}

// A comment right against an unquoted item keeps its reading and draws one warning line for
// each stretch of line without a blank or comma; a quoted item shows its own ends.
TEST_F(IoTest, ACommentAgainstAnItemIsWarnedOf) {
  const auto warning = [](const std::string& stretch, bool several = false) {
    return "     WARNING: the bracket" + std::string(several ? "s" : "") + " in \"" + stretch + "\" " +
           (several ? "were read as comments" : "was read as a comment") + "; a formula with brackets must be quoted.\n";
  };
  struct wc {
    const char* line;
    std::string printed;
  };
  const wc cases[] = {
      {"step 10 (ten steps)", ""},
      {"int -u (u+v)^2", warning("(u+v)^2")},
      {"step (2+3)*10", warning("(2+3)*10")},
      {"gvar_dt 8*atan(1)", warning("8*atan(1)")},
      {"a (b)c", warning("(b)c")},
      {"x sin(a)*cos(b),y", warning("sin(a)*cos(b)", true)},
      {"a(b) c(d)", warning("a(b)") + warning("c(d)")},
      {"f(x", warning("f(x")},
      {"'u^2'(squared) (note)'v'", ""},
      {"a,(b),c (d)(e)", ""},
      {"(only a comment)", ""},
  };
  for (const wc& c : cases) {
    test::stdout_capture cap;
    std::istringstream in(std::string(c.line) + "\n");
    EXPECT_FALSE(READ_LINE(in)) << c.line;
    EXPECT_EQ(cap.take(), c.printed) << c.line;
  }
  // Held, the warnings wait for the caller, who writes them after its own echo of the line.
  input_reader.hold_warnings = true;
  test::stdout_capture cap;
  std::istringstream in("step (2+3)*10\n");
  READ_LINE(in);
  EXPECT_EQ(items_of_line(), (std::vector<std::string>{"step", "*10"}));
  EXPECT_EQ(cap.take(), "");
  test::stdout_capture cap2;
  SAY_READER_WARNINGS();
  SAY_READER_WARNINGS();
  EXPECT_EQ(cap2.take(), warning("(2+3)*10"));
}

TEST_F(IoTest, ContinuationAndBlankLines) {
  EXPECT_EQ(read_all("step 10 +++\n20\n"), (std::vector<std::string>{"step|10|20"}));
  EXPECT_EQ(read_all("abc+++\ndef\n"), (std::vector<std::string>{"abcdef"}));
  EXPECT_EQ(read_all("a\n+++\n"), (std::vector<std::string>{"a"}));  // a lone mark at the end is fine
  EXPECT_EQ(read_all("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  // Blank, comment-only and directive-comment lines: kept with skip_blank off, except "# ...".
  EXPECT_EQ(read_all(" \t \n(only a comment)\n# text\nx\n"), (std::vector<std::string>{"", "", "x"}));
  INPUT_OPTIONS({.skip_blank = true});
  EXPECT_EQ(read_all(" \t \n(only a comment)\n# text\nx\n"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(read_all("#CONCAT &\na&\nb\n#concat\nc+++\n"), (std::vector<std::string>{"ab", "c+++"}));
  // Blanks beyond the width hold no text: such a record fits.
  EXPECT_EQ(read_all("abcdef\n#WIDTH 3\nabc   \n"), (std::vector<std::string>{"abcdef", "abc"}));
}

TEST_F(IoTest, EchoAndDebugDirectives) {
  test::stdout_capture cap;
  read_all("#ECHO\nab cd\n#ECHO off\nx\n#ECHO OFF\ny\n#DEBUG\n'q' r\n");
  const auto out = test::split_lines(cap.take());
  // "#ECHO off" keeps echo on, only "OFF" turns it off; "#ECHO" itself is not echoed.
  EXPECT_EQ(out, (std::vector<std::string>{"ab cd", "#ECHO off", "x", "#ECHO OFF", " 2 items"}));
  reset_input_reader();
  test::stdout_capture cap2;
  read_all("#ECHO\n#DEBUG\n  ab 'c d',e\n");
  const auto out2 = test::split_lines(cap2.take());
  ASSERT_EQ(out2.size(), 4u);
  EXPECT_EQ(out2[2], "  ++ +++++ +");
  EXPECT_EQ(out2[3], " 3 items");
}

TEST_F(IoTest, IncludeAndRevert) {
  test::scratch_dir dir("io");
  dir.write("inc1.txt", "i1\n#include inc2.txt\ni1b\n");
  dir.write("inc2.txt", "i2\n#REVERT\nnever\n");
  const std::string main_text = "m1\n#INCLUDE '" + (dir.path / "inc1.txt").string() + "'\nm2\n";
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const auto lines = read_all(main_text);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(lines, (std::vector<std::string>{"m1", "i1", "i2", "i1b", "m2"}));
}

TEST_F(IoTest, TypedReads) {
  std::istringstream in("2.5,,3 x 1d2 3.0\n");
  READ_LINE(in);
  double x = -1;
  READF(x, 2.0);
  EXPECT_EQ(x, 1.25);
  x = 7;
  READF(x);  // null item
  EXPECT_EQ(x, 0.0);
  std::int32_t i = 0;
  READI(i);
  EXPECT_EQ(i, 3);
  INPUT_OPTIONS({.clear_missing = false});
  REREAD(2);
  x = 7;
  READF(x);  // null item, value left alone
  EXPECT_EQ(x, 7.0);
  INPUT_OPTIONS({.nerror = 2});
  REREAD(4);
  READF(x);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(input_reader.nerror, -1);
  READF(x);
  EXPECT_EQ(x, 100.0);
  INPUT_OPTIONS({.nerror = 1});
  test::stdout_capture cap;
  READI(i);
  EXPECT_EQ(cap.take(), "   ***** Error reading integer. Input is 3.0 *****\n");
  // REREAD: 1 re-reads item 1; 0 steps back one; -k steps back k, never below the start.
  std::string s;
  REREAD(1);
  READA(s);
  EXPECT_EQ(s, "2.5");
  READA(s);
  READA(s);
  REREAD(0);
  READA(s);
  EXPECT_EQ(s, "3");
  REREAD(-5);
  READA(s);
  EXPECT_EQ(s, "2.5");
  READU(s);
  READU(s);
  READU(s);
  EXPECT_EQ(s, "X");
  // The forms the rest of the program calls: back one item, and that item again upper-cased.
  VMPI_REREAD(0);
  s = "unchanged";
  VMPI_READU(s);
  EXPECT_EQ(s, "X");
  // Past the last item the reader keeps what the output held (it does not clear missing
  // items here), the forwarding form clears it first.
  VMPI_REREAD(7);
  s = "left";
  READU(s);
  EXPECT_EQ(s, "LEFT");
  VMPI_REREAD(7);
  VMPI_READU(s);
  EXPECT_EQ(s, "");
  std::istringstream end_in("");
  INPUT_OPTIONS({.clear_missing = true});
  EXPECT_TRUE(READ_LINE(end_in));
  s = "keep";
  READA(s);
  EXPECT_EQ(s, "");
}

TEST_F(IoTest, ReportsShowTheLineAndCaret) {
  // An error while splitting: columns 1..20, a tail mark, the caret left of the first column.
  std::string out = stopped_output([] {
    std::istringstream in("abc 'unterminated text that is long\n");
    READ_LINE(in);
  });
  EXPECT_EQ(out,
            "\n   ***** Closing quote missing *****\n"
            "         Input line 1\n"
            "             abc 'unterminated te ...\n"
            "            ^\n\n");
  reset_input_reader();
  out = stopped_output([] {
    std::istringstream in("first\nstep 10 abc\n");
    READ_LINE(in);
    READ_LINE(in);
    std::string s;
    READA(s);
    READA(s);
    std::int32_t i = 0;
    READI(i);
  });
  EXPECT_EQ(out,
            "\n   ***** Error reading integer *****\n"
            "         Input line 2\n"
            "             step 10 abc    \n"
            "                     ^\n\n");
  // A long line: the window is the 71 columns ending 20 past the item.
  reset_input_reader();
  out = stopped_output([] {
    std::istringstream in(std::string(100, 'a') + " bad " + std::string(30, 'b') + "\n");
    READ_LINE(in);
    std::string s;
    READA(s);
    double x;
    READF(x);
  });
  const auto lines = test::split_lines(out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3].substr(0, 13), "         ... ");
  EXPECT_EQ(lines[3].size(), 9u + 3 + 1 + 71 + 1 + 3);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 4), " ...");
  EXPECT_EQ(lines[4].find('^'), 13u + (102 - (122 - 70)));
  EXPECT_EQ(lines[3].substr(13 + (102 - (122 - 70)), 3), "bad");

  const struct {
    const char* text;
    const char* message;
  } stops[] = {
      {"#comment\n", "Unrecognized directive #COMMENTin input"},
      {"'it''s'\n", "Space or comma needed after quoted string"},
      {"a +++\n", "Unexpected end of data file"},
      {"#include\n", "No filename given in #include directive"},
      {"#include /nonexistent/file\n", "/nonexistent/file could not be opened"},
      {"#REVERT\n", "#REVERT without an open #include file"},
      {"#WIDTH x\n", "Error reading integer in #WIDTH directive"},
  };
  for (const auto& st : stops) {
    reset_input_reader();
    out = stopped_output([&] { read_all(st.text); });
    EXPECT_NE(out.find(std::string("   ***** ") + st.message + " *****"), std::string::npos) << st.text << out;
  }
  reset_input_reader();
  out = stopped_output([] { INPUT_OPTIONS({.concat = "123456789"}); });
  EXPECT_EQ(out, "\n   ***** Concatenation string must be 8 characters or fewer *****\n\n");
}

TEST_F(IoTest, LimitsAreReportedNotOverrun) {
  std::string many;
  for (int k = 0; k < 81; ++k) many += "x ";
  std::string out = stopped_output([&] { read_all(many + "\n"); });
  EXPECT_NE(out.find("More than 80 items on one line"), std::string::npos);
  reset_input_reader();
  // Lines joined beyond 2000 columns: the length the join reached and the place of the record
  // that took it there, of the file the reader was told it reads.
  READER_NEW_FILE("run.macro");
  out = stopped_output([] { read_all("tic\n" + std::string(900, 'a') + "+++\n" + std::string(900, 'b') + "+++\n" + std::string(900, 'c') + "\n"); });
  EXPECT_NE(out.find("   ***** Joined line of 2700 characters: lines joined by \"+++\" hold at most 2000 in all *****\n"
                     "         Input line 4 of run.macro\n             " + std::string(20, 'a') + " ...\n"),
            std::string::npos)
      << out;
  // The line is counted as not read, named by its place and its start, as the outcome line
  // names a command.
  ASSERT_FALSE(run_outcome.first.empty());
  EXPECT_EQ(run_outcome.first.back().where, "line 4 of run.macro");
  EXPECT_EQ(run_outcome.first.back().text, std::string(900, 'a') + std::string(900, 'b') + "+++");
  EXPECT_EQ(run_outcome.first.back().why, not_carried_out::line_not_read);
  reset_input_reader();
  // A file that includes itself fills the include stack.
  test::scratch_dir dir("io");
  const std::string self = (dir.path / "self.txt").string();
  dir.write("self.txt", "#include '" + self + "'\n");
  out = stopped_output([&] { read_all("#include '" + self + "'\n"); });
  EXPECT_NE(out.find("Too many nested #include files (at most 11)"), std::string::npos);
  EXPECT_NE(out.find("Input line 1 of " + self + "\n"), std::string::npos) << out;
  // A continuation mark on the last record: the place is that record.
  reset_input_reader();
  READER_NEW_FILE("end.macro");
  out = stopped_output([] { read_all("tic\nint -u 1 +++\n"); });
  EXPECT_NE(out.find("   ***** Unexpected end of data file *****\n         Input line 2 of end.macro\n"), std::string::npos)
      << out;
  run_outcome = run_outcome_t{};
}

TEST_F(IoTest, ARecordWithoutLineEndIsNeverHeldWhole) {
  // 16 MB without a line end, as a binary file or a device gives: read past and measured
  // without being stored, refused, and the next line read.
  std::istringstream in("#WIDTH 2000\n" + std::string(16u << 20, 'z') + "\nnext 1\n");
  input_reader.keyboard = &in;
  test::largest_allocation = 0;
  test::stdout_capture cap;
  EXPECT_THROW(READ_LINE(in), input_line_refused);
  EXPECT_LT(test::largest_allocation.load(), std::size_t{1} << 16);
  EXPECT_NE(cap.take().find("   ***** Line of 16777216 characters: a line holds at most 2000;"), std::string::npos);
  ASSERT_FALSE(READ_LINE(in));
  EXPECT_EQ(items_of_line(), (std::vector<std::string>{"next", "1"}));
  EXPECT_TRUE(READ_LINE(in));
  // Records of exactly the limit, with and without a carriage return, the last without a line
  // end, are read whole.
  reset_input_reader();
  const std::string full(2000, 'y');
  EXPECT_EQ(read_all("#WIDTH 2000\n" + full + "\r\n" + full + "\n" + full),
            (std::vector<std::string>{full, full, full}));
}

// A record longer than the width is never cut, since what is left may still read as a
// command or a formula with another meaning: the run stops with the record's length, the
// width and the continuation mark, and the start of the line; blanks beyond the width, or a
// carriage return at its end, are no text.
TEST_F(IoTest, ARecordLongerThanTheWidthIsRefusedNotCut) {
  const std::string a1000(1000, 'a');
  const std::string mark = "; end it with \"+++\" and go on in the next (2000 in all) *****\n";
  EXPECT_EQ(read_all(a1000 + std::string(700, ' ') + "\n" + a1000 + "\r\n" + a1000 + "\t\t\n"),
            (std::vector<std::string>{a1000, a1000, a1000}));
  EXPECT_EQ(read_all("#WIDTH 1500\n" + a1000 + std::string(500, 'b') + "\n"),
            (std::vector<std::string>{a1000 + std::string(500, 'b')}));
  const struct {
    std::string text, message;
  } refused[] = {
      {"x\nint -u " + std::string(1493, '1') + "\n",
       "   ***** Line of 1500 characters: a line holds at most 1000" + mark +
           "         Input line 2\n             int -u 1111111111111 ...\n            ^\n\n"},
      {a1000 + " b\n", "   ***** Line of 1002 characters: a line holds at most 1000" + mark},
      {"step +++\n" + a1000 + "1\n", "   ***** Line of 1001 characters: a line holds at most 1000" + mark +
                                         "         Input line 2\n             step aaaaaaaaaaaaaaa ...\n"},
      {"#WIDTH 2000\n" + std::string(2001, 'y') + "\n", "   ***** Line of 2001 characters: a line holds at most 2000;"},
      {"#WIDTH 2000\n" + std::string(2001, 'y') + "\r\n",
       "   ***** Line of 2001 characters: a line holds at most 2000;"},
      {"#WIDTH 3\nabcd\n", "   ***** Line of 4 characters: a line holds at most 3; end it with \"+++\""},
      {"#CONCAT &\n" + a1000 + "b\n", "at most 1000; end it with \"&\" and go on"},
      {"#CONCAT\n" + a1000 + "b\n",
       "   ***** Line of 1001 characters: a line holds at most 1000 (joining lines is turned off) *****\n"},
  };
  for (const auto& c : refused) {
    reset_input_reader();
    const std::string out = stopped_output([&] { read_all(c.text); });
    EXPECT_NE(out.find(c.message), std::string::npos) << c.message << "\n" << out;
  }
}

TEST_F(IoTest, IncludesThatAreNotRegularFilesAreRefused) {
  // A folder, a device and a pipe: the "could not be opened" report with the line, at once
  // (opening a pipe would wait for a writer, reading a device would never end).
  test::scratch_dir dir("io");
  std::filesystem::create_directory(dir.path / "adir");
  const std::string fifo = (dir.path / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {(dir.path / "adir").string(), std::string("/dev/zero"), fifo}) {
    reset_input_reader();
    const std::string out = stopped_output([&] { read_all("tic\n#INCLUDE '" + name + "'\n"); });
    EXPECT_NE(out.find("   ***** " + name + " could not be opened *****\n         Input line 2\n"), std::string::npos)
        << out;
  }
  EXPECT_EQ(OPEN_INPUT_FILE(fifo), nullptr);
  dir.write("plain.txt", "a\n");
  EXPECT_NE(OPEN_INPUT_FILE((dir.path / "plain.txt").string()), nullptr);
}

TEST_F(IoTest, EchoOfAnEmptyRecordWritesAnEmptyLine) {
  test::stdout_capture cap;
  EXPECT_EQ(read_all("#ECHO\n\na\n"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(cap.take(), "\na\n");
}

TEST_F(IoTest, ALineTypedAtTheKeyboardIsRefusedNotTheRun) {
  // Each slip reports as before; while the command stream is a terminal's the report throws
  // instead of stopping, for a line of an included file too (the command loop drops the rest).
  std::string many;
  for (int k = 0; k < 81; ++k) many += "x ";
  const std::string slips[] = {
      "tic 'open\n", many + "\n",
      std::string(900, 'a') + "+++\n" + std::string(900, 'b') + "+++\n" + std::string(900, 'c') + "\n",
      "int -u " + std::string(1493, '1') + "\n"};
  for (const std::string& slip : slips) {
    reset_input_reader();
    std::istringstream in(slip + "toc\n");
    input_reader.keyboard = &in;
    test::stdout_capture cap;
    EXPECT_THROW(READ_LINE(in), input_line_refused);
    EXPECT_NE(cap.take().find("   ***** "), std::string::npos);
    ASSERT_FALSE(READ_LINE(in));
    EXPECT_EQ(items_of_line(), (std::vector<std::string>{"toc"}));
  }
  test::scratch_dir dir("io");
  dir.write("bad.txt", "tic 'open\n");
  reset_input_reader();
  std::istringstream in("#include '" + (dir.path / "bad.txt").string() + "'\n");
  input_reader.keyboard = &in;
  test::stdout_capture cap;
  EXPECT_THROW(READ_LINE(in), input_line_refused);
  const std::string out = cap.take();
  EXPECT_NE(out.find("   ***** Closing quote missing *****\n         Input line 1 of " + (dir.path / "bad.txt").string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Current memory usage"), std::string::npos) << out;
}

// Random text, read line by line with random reads of its items: every line the reader hands
// out stays within its limits (at most 80 items, 2000 columns, each item a span of the line or
// a null item), no more lines come out than the text has, and a run the reader stops has its
// report.
TEST_F(IoTest, RandomInputNeverBreaksTheReader) {
  std::mt19937 gen(12345);
  const std::string alphabet = "ab1.,( )'\"#+\t\r-eD%";
  int stops = 0, lines = 0, bad_lines = 0, too_many = 0, silent_stops = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    reset_input_reader();
    std::string text;
    const int len = static_cast<int>(gen() % 3000);
    for (int k = 0; k < len; ++k) {
      const unsigned r = gen() % 100;
      if (r < 3) text.push_back('\n');
      else if (r < 8) text.push_back(static_cast<char>(gen() % 256));
      else text.push_back(alphabet[gen() % alphabet.size()]);
    }
    const int records = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    int read = 0;
    test::stdout_capture cap;
    try {
      std::istringstream in(text);
      while (!READ_LINE(in)) {
        ++read;
        const input_reader_t& R = input_reader;
        bool within = R.Nitems >= 0 && R.Nitems <= READER_MAX_ITEMS && R.line_len >= 0 &&
                      R.line_len <= READER_MAX_COLUMNS;
        for (int n = 1; within && n <= R.Nitems; ++n) {
          const std::int32_t a = R.item_start[static_cast<std::size_t>(n)], b = R.item_end[static_cast<std::size_t>(n)];
          within = a == 0 || (a >= 1 && a <= b + 1 && b <= R.line_len);
        }
        bad_lines += !within;
        std::string s;
        double x;
        std::int32_t i;
        for (int k = 0; k < input_reader.Nitems + 2; ++k) {
          switch (gen() % 4) {
            case 0: READA(s); break;
            case 1: INPUT_OPTIONS({.nerror = 3}); READF(x); break;
            case 2: INPUT_OPTIONS({.nerror = 3}); READI(i); break;
            default: REREAD(static_cast<std::int32_t>(gen() % 7) - 3); break;
          }
        }
      }
    } catch (const trelk_stopped&) {
      ++stops;
      silent_stops += cap.take().find("   ***** ") == std::string::npos;
    }
    cap.take();
    lines += read;
    too_many += read > records;
  }
  std::printf("random input: %d lines read, %d runs stopped by the reader\n", lines, stops);
  EXPECT_EQ(bad_lines, 0);
  EXPECT_EQ(too_many, 0);
  EXPECT_EQ(silent_stops, 0);
}

}  // namespace
}  // namespace trelk
