// The option reader: how tokens name options, what an option takes, repeated options, and what
// an option without its values, an unknown token or a failing value does; what it passes over
// is said in one warning line a token, a number rounded to an integer as well; a file name that
// begins with "-" is refused. The messages are the program's own texts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli_session.hpp"
#include "app/reset_records.hpp"
#include "command/cli_args.hpp"
#include "command/option_reader.hpp"
#include "support/command_text.hpp"
#include "support/harness.hpp"
#include "support/meshgen.hpp"

namespace trelk {
namespace {

// A line of the tokens as given (blanks and empty tokens kept, as quotes give them).
command_line_t line_of(const std::vector<std::string>& tokens) {
  command_line_t cl;
  cl.token_start[1] = 1;
  for (const std::string& t : tokens) {
    cl.Ntokens += 1;
    cl.text += t;
    cl.token_start[static_cast<std::size_t>(cl.Ntokens + 1)] = static_cast<std::int32_t>(cl.text.size()) + 1;
  }
  return cl;
}

std::string passed_over(const std::string& token, const char* what) {
  return "     WARNING: \"" + token + "\" " + what + " \"CMD\"; it is ignored.\n";
}
std::string not_an_option(const std::string& token) { return passed_over(token, "is not an option of"); }
std::string extra(const std::string& token) { return passed_over(token, "is an extra argument of"); }
std::string rounded(const std::string& token, const std::string& to) {
  return "     WARNING: \"" + token + "\" is not a whole number; it is rounded to " + to + ".\n";
}
std::string dash_name(const std::string& name) {
  return "     Error: the file name \"" + name +
         "\" begins with \"-\" (an option where none is taken) - \"CMD\" not actioned.\n";
}

// What one line left: the values read, what the reader printed and whether it refused.
struct read_result {
  bool read = false;
  std::string said;
  std::string file = "none", formula = "0", names;
  double x = -1.0, y = -1.0;
  std::int32_t n = -1;
  bool on = false;
  std::vector<double> list;
};

// A table of every kind of option: a flag, a real, an integer, a file name, a formula, a
// two-valued option with named values, one named by three letters and one by a whole word, and
// a list of numbers that runs to the next option.
read_result read_tokens(const command_line_t& cl, const option_rules& rules = {}) {
  read_result r;
  const auto pair = [&r](const command_line_t& c, std::int32_t& at) {
    return arg_real(c, at, r.x) && arg_real(c, at + 1, r.y);
  };
  const auto list = [&r](const command_line_t& c, std::int32_t& at) {
    r.list.clear();
    for (double v = 0.0; at <= c.Ntokens && token_text(c, at).substr(0, 1) != "-"; ++at) {
      if (!arg_real(c, at, v)) return false;
      r.list.push_back(v);
    }
    return true;
  };
  const auto named = [&r](std::string_view which) {
    return [&r, which](const command_line_t&, std::int32_t&) {
      r.names += which;
      return true;
    };
  };
  test::stdout_capture cap;
  r.read = read_options(cl,
                        {flag_option("a", r.on),
                         real_option("x", r.x),
                         int_option("k", r.n),
                         file_option("f", r.file),
                         formula_option("u", r.formula),
                         {"g", 2, pair, false, false, {"gx", "gy"}},
                         {"nev", 0, named("nev;")},
                         {"ncv", 0, named("ncv;")},
                         {"span", 0, named("span;"), true},
                         {"l", 0, list, false, true}},
                        rules);
  r.said = cap.take();
  return r;
}

read_result read_line(const std::string& text, const option_rules& rules = {}) {
  return read_tokens(test::make_line(text), rules);
}

const std::string warn_f = "     WARNING: option \"-f\" needs a value after it; the option is ignored.\n";

TEST(OptionReader, TokensNameOptionsAndOptionsTakeTheirValues) {
  RESET_ALL_RECORDS();
  struct row {
    std::string line;
    bool read;
    std::string file, formula;
    double x;
    std::int32_t n;
    bool on;
    const char* names;
    std::string said = "";
  };
  const std::string long_name(90, 'L');
  const std::string long_formula = "u+" + std::string(1100, 'v');
  const std::vector<row> rows = {
      {"cmd", true, "none", "0", -1.0, -1, false, ""},
      // The letter after the dash, in either case, names the option; the rest of the token is
      // not read. Values are formulas; an integer is rounded half away from zero, and a value
      // that is not whole says so.
      {"cmd -f a.dat -x 2*3 -k 2.5 -a -u U*V", true, "a.dat", "u*v", 6.0, 3, true, "", rounded("2.5", "3")},
      {"cmd -File B.DAT -X 1 -Kay -2.5 -All", true, "B.DAT", "0", 1.0, -3, true, "", rounded("-2.5", "-3")},
      {"cmd -k 7/2-0.6", true, "none", "0", -1.0, 3, false, "", rounded("7/2-0.6", "3")},
      // Whole within a single-precision rounding, as a count computed from such a constant is:
      // 1/0.01f = 100.0000022, not 100.0001.
      {"cmd -k 1/0.009999999776482582", true, "none", "0", -1.0, 100, false, ""},
      {"cmd -k 100.0001", true, "none", "0", -1.0, 100, false, "", rounded("100.0001", "100")},
      {"cmd -k -0.4", true, "none", "0", -1.0, 0, false, "", rounded("-0.4", "0")},
      // A later option replaces an earlier one.
      {"cmd -f a.dat -x 1 -f b.dat -x 2", true, "b.dat", "0", 2.0, -1, false, ""},
      // Tokens that name no option are passed over, each with its line; values are not read as
      // options, and a value that begins with "-" is a formula's.
      {"cmd x -z 3 -f c.dat -U -a y", true, "c.dat", "-a", -1.0, -1, false, "",
       extra("x") + not_an_option("-z") + extra("3") + extra("y")},
      {"cmd - -", true, "none", "0", -1.0, -1, false, "", not_an_option("-") + not_an_option("-")},
      // More letters: the token must begin with all of them; a whole word must be the token.
      {"cmd -nev -NC -ncvx -n -span -spanx -SPAN", true, "none", "0", -1.0, -1, false, "nev;ncv;span;span;",
       not_an_option("-NC") + not_an_option("-n") + not_an_option("-spanx")},
      // A file name is cut to 80 characters, a formula to 1024.
      {"cmd -f " + long_name, true, long_name.substr(0, 80), "0", -1.0, -1, false, ""},
      // A failing value refuses the line at once: what follows is not read.
      {"cmd -k x+ -f a.dat", false, "none", "0", -1.0, -1, false, ""},
      {"cmd -k 3e9 -f a.dat", false, "none", "0", -1.0, -1, false, ""},
  };
  for (const row& c : rows) {
    const read_result r = read_line(c.line);
    EXPECT_EQ(r.read, c.read) << c.line;
    EXPECT_EQ(r.file, c.file) << c.line;
    EXPECT_EQ(r.formula, c.formula) << c.line;
    EXPECT_EQ(r.x, c.x) << c.line;
    EXPECT_EQ(r.n, c.n) << c.line;
    EXPECT_EQ(r.on, c.on) << c.line;
    EXPECT_EQ(r.names, c.names) << c.line;
    if (c.read) {
      EXPECT_EQ(r.said, c.said) << c.line;
    }
  }
  // An empty token (two quotes) holds nothing to pass over.
  EXPECT_EQ(read_tokens(line_of({"cmd", "", "-a", ""})).said, "");
  EXPECT_EQ(read_line("cmd -u " + long_formula).formula, long_formula.substr(0, 1024));
  EXPECT_EQ(read_line("cmd -k 3e9 -f a.dat").said,
            "     Error: \"3e9\" = 0.3000000E+10 is not an integer in range - \"CMD\" not actioned.\n");
}

TEST(OptionReader, MissingValuesFollowTheCommandsRule) {
  RESET_ALL_RECORDS();
  const std::string missing_gy = "     Error: missing parameter gy after \"-g\" - \"CMD\" not actioned.\n";
  const std::string missing_both = "     Error: missing parameters gx gy after \"-g\" - \"CMD\" not actioned.\n";
  struct row {
    const char* line;
    missing_value rule;
    bool read;
    std::string said;
    double x;
  };
  const std::vector<row> rows = {
      // Warned of and passed over with the values it has.
      {"cmd -x 2 -f", missing_value::warn, true, warn_f, 2.0},
      {"cmd -g 1", missing_value::warn, true,
       "     WARNING: option \"-g\" needs 2 values after it; the option is ignored.\n", -1.0},
      // An option that ends the line is warned of so; one that has some of its values names the
      // others in the refusal.
      {"cmd -x 2 -f", missing_value::refuse_partial, true, warn_f, 2.0},
      {"cmd -g", missing_value::refuse_partial, true,
       "     WARNING: option \"-g\" needs 2 values after it; the option is ignored.\n", -1.0},
      {"cmd -g 1", missing_value::refuse_partial, false, missing_gy, -1.0},
      // Unchecked: the values are read all the same, and their readers say what is missing.
      {"cmd -g", missing_value::unchecked, false, missing_both, -1.0},
      {"cmd -x", missing_value::unchecked, false, "     Error: parameter 2 missing - \"CMD\" not actioned.\n", -1.0},
  };
  for (const row& c : rows) {
    const read_result r = read_line(c.line, {.missing = c.rule});
    EXPECT_EQ(r.read, c.read) << c.line;
    EXPECT_EQ(r.said, c.said) << c.line;
    EXPECT_EQ(r.x, c.x) << c.line;
  }
  // A command's own word for a missing value: it refuses, or warns and goes on.
  std::vector<std::int32_t> lacking;
  const auto refuse = [&](std::int32_t i) {
    lacking.push_back(i);
    return false;
  };
  EXPECT_FALSE(read_line("cmd -a -f", {.on_missing = refuse}).read);
  const auto go_on = [&](std::int32_t i) {
    lacking.push_back(i);
    return true;
  };
  const read_result r = read_line("cmd -u -a", {.on_missing = go_on});  // -a is the value of -u
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.formula, "-a");
  EXPECT_EQ(read_line("cmd -x 1 -g 2", {.on_missing = go_on}).x, 1.0);
  EXPECT_EQ(lacking, (std::vector<std::int32_t>{3, 4}));
}

TEST(OptionReader, ListsOthersAndTheFirstToken) {
  RESET_ALL_RECORDS();
  // A list reads on by itself and hands back where it stopped.
  const read_result l = read_line("cmd -l 1 2 -3 -x 4 -l 5");
  EXPECT_TRUE(l.read);
  EXPECT_EQ(l.list, (std::vector<double>{5.0}));
  EXPECT_EQ(l.x, 4.0);
  const read_result m = read_line("cmd -l 1 2 -f a.dat");
  EXPECT_EQ(m.list, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(m.file, "a.dat");
  EXPECT_FALSE(read_line("cmd -l 1 x+ -f a.dat").read);
  // A handler's word on tokens that name no option: each such token, in order.
  std::vector<std::int32_t> others;
  const auto note = [&](std::int32_t i) {
    others.push_back(i);
    return i != 6;
  };
  EXPECT_EQ(read_line("cmd x -f a.dat -z", {.on_other = note}).said, "");  // the handler's word alone
  EXPECT_FALSE(read_line("cmd -q -f a.dat -z w -k 1 -a", {.on_other = note}).read);
  EXPECT_EQ(others, (std::vector<std::int32_t>{2, 5, 2, 5, 6}));
  // Reading from a later token: a sub-command's word is not an option.
  const read_result s = read_line("cmd -f a.dat -f b.dat", {.first = 4});
  EXPECT_EQ(s.file, "b.dat");
  const read_result t = read_line("cmd -a -k 2", {.first = 3});
  EXPECT_FALSE(t.on);
  EXPECT_EQ(t.n, 2);
}

// The one check of a file name: refused when it begins with "-", its leading blanks not counted
// (the file-name utilities drop them), before anything is read after it; a dash elsewhere, or a
// path before it, is a name. The same check for a name taken by position and by file_name_option.
TEST(OptionReader, FileNamesThatBeginWithADashAreRefused) {
  RESET_ALL_RECORDS();
  struct row {
    std::vector<std::string> tokens;
    bool read;
    std::string file, said;
  };
  const std::vector<row> rows = {
      {{"cmd", "-f", "-a"}, false, "none", dash_name("-a")},
      {{"cmd", "-f", "-k", "3", "-a"}, false, "none", dash_name("-k")},
      {{"cmd", "-f", "  -out.dat"}, false, "none", dash_name("  -out.dat")},
      {{"cmd", "-f", "./-a"}, true, "./-a", ""},
      {{"cmd", "-f", "run-1.dat"}, true, "run-1.dat", ""},
      {{"cmd", "-f", " b.dat"}, true, " b.dat", ""},
  };
  for (const row& c : rows) {
    const read_result r = read_tokens(line_of(c.tokens));
    EXPECT_EQ(r.read, c.read) << c.tokens[2];
    EXPECT_EQ(r.file, c.file) << c.tokens[2];
    EXPECT_EQ(r.said, c.said) << c.tokens[2];
    EXPECT_FALSE(r.on) << c.tokens[2];  // nothing read after a refused name
  }
  const auto positional = [](const std::string& text, std::string& name) {
    test::stdout_capture cap;
    const bool taken = file_name_arg(test::make_line(text), 2, "fallback.dat", name);
    return std::pair{taken, cap.take()};
  };
  std::string name = "none";
  EXPECT_EQ(positional("cmd -x", name), (std::pair{false, dash_name("-x")}));
  EXPECT_EQ(name, "none");
  EXPECT_EQ(positional("cmd", name), (std::pair{true, std::string()}));
  EXPECT_EQ(name, "fallback.dat");
  EXPECT_EQ(positional("cmd out.dat -x", name), (std::pair{true, std::string()}));
  EXPECT_EQ(name, "out.dat");
  name = "terms_";
  test::stdout_capture cap;
  EXPECT_FALSE(file_name_option(test::make_line("cmd -p -f"), 'p', name));
  EXPECT_TRUE(file_name_option(test::make_line("cmd -q -f f.dat"), 'f', name));
  EXPECT_EQ(cap.take(), dash_name("-f") + not_an_option("-q"));
  EXPECT_EQ(name, "f.dat");
}

// What a command reading its arguments by position passes over, from the first it does not
// read; an integer out of range is refused by the reader of integers, not rounded.
TEST(OptionReader, PositionalArgumentsAndIntegers) {
  RESET_ALL_RECORDS();
  test::stdout_capture cap;
  warn_passed_over_from(test::make_line("cmd 1 x -y 2"), 3);
  warn_passed_over_from(test::make_line("cmd 1"), 3);
  EXPECT_EQ(cap.take(), extra("x") + not_an_option("-y") + extra("2"));
  std::int32_t n = 7;
  const command_line_t cl = test::make_line("cmd 3e9");
  EXPECT_FALSE(rounded_integer(cl, 2, 3e9, n));
  EXPECT_FALSE(rounded_integer(cl, 2, std::nan(""), n));
  EXPECT_FALSE(rounded_integer(cl, 2, -2147483648.0, n));
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(rounded_integer(cl, 2, -2147483647.0, n));
  EXPECT_EQ(n, -2147483647);
}

// The reply of a piped run to the line typed at or after from: the lines after its echo, up to
// the next prompt; from moves past it.
std::string reply_to(const std::string& output, const std::string& line, std::size_t& from) {
  const std::string echo = "   Enter command: >  " + line + "\n";
  const std::size_t at = output.find(echo, from);
  if (at == std::string::npos) return "(no echo of " + line + ")";
  const std::size_t start = at + echo.size();
  const std::size_t end = output.find(" \n   Enter command: >", start);
  from = end;
  return output.substr(start, end - start);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> files_of(const test::scratch_dir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    files[e.path().filename().string()] = dir.read(e.path().filename().string());
  return files;
}

// A whole run of a channel: each command typed with what it does not take runs as the line
// without it does, after one warning line a token (the table it writes gets the same row
// twice); a count that is not whole is rounded with its warning; a file name or prefix that
// begins with "-" is refused with its line alone, writing and changing nothing, and the
// commands after it run.
TEST(OptionReaderRun, WhatIsPassedOverIsSaidAndADashNameIsRefused) {
  test::scratch_dir dir("passed_over");
  test::write_channel(dir);
  const auto warns = [](const std::string& token, const char* what, const char* command) {
    return "     WARNING: \"" + token + "\" " + what + " \"" + command + "\"; it is ignored.\n";
  };
  struct slip {
    std::string clean, slipped, warnings, table;
  };
  const std::vector<slip> slips = {
      {"int -u u^2 -f i.dat", "int -u u^2 -q -f i.dat", warns("-q", "is not an option of", "INT"), "i.dat"},
      {"int -u u -f u.dat", "int -u u v -f u.dat", warns("v", "is an extra argument of", "INT"), "u.dat"},
      {"sample -x 1 0.5 -f s.dat", "sample -x 1 0.5 -q -f s.dat", warns("-q", "is not an option of", "SAMPLE"),
       "s.dat"},
      {"forces 4 f.dat", "forces 4 f.dat extra", warns("extra", "is an extra argument of", "FORCES"), "f.dat"},
      {"save -f clean.rst", "save -q 3",
       warns("-q", "is not an option of", "SAVE") + warns("3", "is an extra argument of", "SAVE"), ""},
      {"tic", "tic now", warns("now", "is an extra argument of", "TIC"), ""},
  };
  struct refusal {
    std::string line, name, command;
  };
  const std::vector<refusal> refusals = {
      {"save -f -k 1", "-k", "SAVE"},
      {"tecp -f -x", "-x", "TECP"},
      {"line -p1 0.5 0.5 -p2 1.5 0.5 -f -n 3", "-n", "LINE"},
      {"sample -x 1 0.5 -f -q", "-q", "SAMPLE"},
      {"getminmax -u u -f -x", "-x", "GETMINMAX"},
      {"timeavg -prefix -save", "-save", "TIMEAVG"},
      {"arnoldi 1 4 -x", "-x", "ARNOLDI"},
      {"int -f -k 1", "-k", "INT"},
      {"terms -p '  -x'", "  -x", "TERMS"},
  };
  std::string script = "pert 1\ninit\n";
  for (const slip& s : slips) script += s.clean + "\n" + s.slipped + "\n";
  script += "int -u v -f v.dat\nstep 1.5\n";
  for (const refusal& r : refusals) script += r.line + "\n";
  script += "flowrate\n";
  // The files before the refusals: those of a run that stops there.
  std::map<std::string, std::string> before;
  {
    test::scratch_dir upto("passed_over_upto");
    test::write_channel(upto);
    ASSERT_EQ(test::run_trelk(upto.path, script.substr(0, script.find(refusals[0].line))).status, 0);
    before = files_of(upto);
  }
  const test::run_result r = test::run_trelk(dir.path, script);
  // The run goes on to its end; the refused save wrote no file, so the piped run ends with 1.
  ASSERT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Enter command: >  flowrate"), std::string::npos);
  std::size_t from = 0;
  for (const slip& s : slips) {
    std::string clean = reply_to(r.output, s.clean, from);
    const std::string slipped = reply_to(r.output, s.slipped, from);
    for (std::size_t at = clean.find("new file"); at != std::string::npos; at = clean.find("new file", at))
      clean.replace(at, 8, "existing file");
    EXPECT_EQ(slipped, s.warnings + clean) << s.slipped;
    if (s.table.empty()) continue;
    const std::vector<std::string> rows = test::split_lines(dir.read(s.table));
    ASSERT_EQ(rows.size(), 3u) << s.table;
    EXPECT_EQ(rows[2], rows[1]) << s.table;
  }
  EXPECT_EQ(dir.read("ff_out.dat"), dir.read("clean.rst"));
  // The integral of u is not that of v: "v" was not read.
  EXPECT_NE(test::split_lines(dir.read("u.dat"))[1], test::split_lines(dir.read("v.dat"))[1]);
  // Two steps of the configuration's dt, 0.01 in single precision: 0.019999999552965164.
  const std::string step = reply_to(r.output, "step 1.5", from);
  EXPECT_EQ(
      step.rfind("     WARNING: \"1.5\" is not a whole number; it is rounded to 2.\n\n   t = 0.199999995529652E-01, ",
                 0),
      0u)
      << step;
  for (const refusal& f : refusals) {
    const std::string line = f.line == "terms -p '  -x'" ? "terms -p   -x" : f.line;
    EXPECT_EQ(reply_to(r.output, line, from), "     Error: the file name \"" + f.name +
                                                  "\" begins with \"-\" (an option where none is taken) - \"" +
                                                  f.command + "\" not actioned.\n")
        << f.line;
  }
  std::map<std::string, std::string> after = files_of(dir);
  ASSERT_EQ(after.erase("flowrate.dat"), 1u);
  EXPECT_EQ(after, before);
}

// A formula the compiler refuses draws its box, and the command that was given it is not
// carried out: it changes nothing (no step, no new viscosity, no pass of the loop, no file)
// and is named "(refused)" where the run ends. A closing bracket that opened no group, of any
// kind, and a comma in a plain bracket are refused alike in a numeric argument and an option.
TEST(OptionReaderRun, AFormulaThatDrawsABoxRefusesItsCommand) {
  test::scratch_dir dir("formula_box");
  test::write_channel(dir);
  const std::string not_valid = "     Error: \"%\" is not a valid value - \"%\" not actioned.\n";
  const auto refused_value = [&](const std::string& value, const std::string& command, const std::string& error) {
    std::string line = not_valid;
    line.replace(line.find('%'), 1, value);
    line.replace(line.find('%'), 1, command);
    return test::error_box(error) + line;
  };
  const auto refused_int = [](const std::string& fn, const std::string& error) {
    return test::error_box(error) + "     Error: function \"" + fn + "\" could not be parsed. No integral written to " +
           "\"integral.dat\".\n";
  };
  const std::string line_head =
      "     Extracting data along a line:\n       * Data to be written to file \"line.dat\"\n"
      "       * Number of data points along line to be interpolated = 3\n"
      "       * Coordinate for start of line = (1.0000, 0.0000)\n       * Coordinate for end of line = (1.0000, 1.0000)\n"
      "       * \"-u\" option specified: Only user-defined function will be included in output.\n";
  const struct {
    std::string typed, reply;
  } refused[] = {
      {"step 5)", refused_value("5)", "STEP", "Unbalanced brackets: )")},
      {"set rkv '20)'", refused_value("20)", "SET", "Unbalanced brackets: )")},
      {"loop '2)'", refused_value("2)", "LOOP", "Unbalanced brackets: )")},
      {"step '3]'", refused_value("3]", "STEP", "Unbalanced brackets: ]")},
      {"step '2}'", refused_value("2}", "STEP", "Unbalanced brackets: }")},
      {"int -u 'x)'", refused_int("x)", "Unbalanced brackets: )")},
      {"int -u 'x]'", refused_int("x]", "Unbalanced brackets: ]")},
      {"int -u 'x)+0'", refused_int("x)+0", "Unbalanced brackets: )+0")},
      {"line -p1 1 0 -p2 1 1 -n 3 -u 'cos(7))'",
       line_head + "         Supplied function: \"cos(7))\".\n" + test::error_box("Unbalanced brackets: )") +
           "     Error: the function \"cos(7))\" could not be compiled. LINE command not executed...\n"},
      {"int -u 'max((5,1)*3)'", refused_int("max((5,1)*3)", "Comma outside a function: (5,1)")},
      {"int -u 'max(-(5,1))'", refused_int("max(-(5,1))", "Comma outside a function: (5,1)")},
      {"step 'min(3*(1,2))'", refused_value("min(3*(1,2))", "STEP", "Comma outside a function: (1,2)")},
      {"stopcrit #", refused_value("#", "STOPCRIT", "Unknown input: #")},
      {"set rkv '2#0'", refused_value("2#0", "SET", "Unknown input: #0")},
  };
  std::string script = "init\n";
  for (const auto& c : refused) {
    script += c.typed + "\n";
    if (c.typed.starts_with("loop")) script += "int -u 1 -f loop.dat\nendl\n";
  }
  script += "set rkv 2\nstep 1\n";
  const test::run_result r = test::run_trelk(dir.path, script);
  EXPECT_EQ(r.status, 1);
  std::size_t from = 0;
  for (const auto& c : refused) {
    std::string echo = c.typed;
    std::erase(echo, '\'');
    EXPECT_EQ(reply_to(r.output, echo, from), c.reply) << c.typed;
  }
  // The viscosity is the configuration's, and the step the first of the run.
  const std::string set = reply_to(r.output, "set rkv 2", from);
  EXPECT_EQ(set.rfind("     Old reciprocal kinematic viscosity RKV = 100 ", 0), 0u) << set;
  const std::string step = reply_to(r.output, "step 1", from);
  EXPECT_NE(step.find("   t = 0.999999977648258E-02, "), std::string::npos) << step;
  for (const char* file : {"integral.dat", "loop.dat", "line.dat"})
    EXPECT_FALSE(std::filesystem::exists(dir.path / file)) << file;
  EXPECT_NE(r.output.find("     Trelk ends with status 1: 14 commands were not carried out: line 2 \"step 5)\" "
                          "(refused), line 3 \"set rkv 20)\" (refused), line 4 \"loop 2)\" (refused), line 7 "
                          "\"step 3]\" (refused), line 8 \"step 2}\" (refused), and 9 more.\n"),
            std::string::npos)
      << r.output;
}

// A character of no formula as the last of a formula is left out: the command is carried out
// with the value of the rest, after one warning line that names it, and the run ends with
// status 0; a formula of trelk.cfg says it alike, and nothing prints an error for it.
TEST(OptionReaderRun, ACharacterOfNoFormulaAtTheEndIsLeftOutWithOneWarning) {
  test::scratch_dir dir("formula_left_out");
  test::write_channel(dir);
  dir.write("trelk.cfg", "mesh_file chan.msh\ngvar_dt '0.005#'\nbtag 1 vel 1 0 '0.5$'\nbtag 3 vel 1\n"
                         "btag 4 vel 1 'y*(1-y)'\nbtag 2 p 1\nbtag 2 vel 3\n");
  const auto left_out = [](const std::string& fn) {
    return "     WARNING: the function \"" + fn + "\" holds \"" + fn.substr(fn.size() - 1) +
           "\", which is not part of a formula; it is left out.\n";
  };
  const test::run_result r = test::run_trelk(
      dir.path,
      "init\nstep 2#\nset rkv 7#\nstopcrit '1e-20~'\nloop '2;'\nint -u 'x?' -f x.dat\nendl\nint -u '3#'\n"
      "line -p1 0.5 0 -p2 1.5 0 -n 3 -u 'v&'\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  const std::size_t report = r.output.find("Processing configuration file");
  ASSERT_NE(report, std::string::npos);
  EXPECT_NE(r.output.find(left_out("0.005#") + "     Parsed function \"0.005#\" for time step.\n", report),
            std::string::npos);
  // A statement's formulas are compiled before it is applied: the warning precedes its report.
  EXPECT_NE(r.output.find(left_out("0.5$") + "     Bndry 1: Dirichlet u,v,(w)-velocity, fns = 0 0.5$ 0\n", report),
            std::string::npos);
  std::size_t from = 0;
  // Two steps of the configuration's 0.005.
  const std::string step = reply_to(r.output, "step 2#", from);
  EXPECT_EQ(step.rfind(left_out("2#") + "\n   t = 0.1E-01, ", 0), 0u) << step;
  const std::string set = reply_to(r.output, "set rkv 7#", from);
  EXPECT_EQ(set.rfind(left_out("7#") + "     Old reciprocal kinematic viscosity RKV = 100 ", 0), 0u) << set;
  EXPECT_NE(set.find("     New reciprocal kinematic viscosity RKV = 7 "), std::string::npos) << set;
  EXPECT_EQ(reply_to(r.output, "stopcrit 1e-20~", from),
            left_out("1e-20~") + "     Time steps will cease if \"max_du\" falls below 0.1000000E-19\n");
  // Two passes of the loop, each row the integral of x over [0, 2] x [0, 1].
  const std::vector<std::string> rows = test::split_lines(dir.read("x.dat"));
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    double t = 0, integral = 0;
    std::istringstream(rows[i]) >> t >> integral;
    EXPECT_DOUBLE_EQ(integral, 2.0) << rows[i];
  }
  EXPECT_EQ(reply_to(r.output, "int -u 3#", from),
            left_out("3#") + "     Parsed function \"3#\" for integration.\n"
                             "     Writing integral to new file \"integral.dat\", integral = 6\n");
  // The wall's v is the 0.5 of its formula.
  const std::string line = reply_to(r.output, "line -p1 0.5 0 -p2 1.5 0 -n 3 -u v&", from);
  EXPECT_NE(line.find(left_out("v&")), std::string::npos) << line;
  const std::vector<std::string> samples = test::split_lines(dir.read("line.dat"));
  ASSERT_EQ(samples.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(std::stod(samples[i].substr(75)), 0.5) << samples[i];
}

}  // namespace
}  // namespace trelk
