#include "base/io.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"

namespace trelk {

input_reader_t input_reader;

namespace {

input_reader_t& R = input_reader;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

// Column c (one-based) of the current line; columns past the stored text are blanks.
char col(std::int32_t c) {
  return (c >= 1 && c <= static_cast<std::int32_t>(R.line_text.size())) ? R.line_text[static_cast<std::size_t>(c - 1)] : ' ';
}

std::int32_t last_nonblank(const std::string& s) {
  std::int32_t n = static_cast<std::int32_t>(s.size());
  while (n > 0 && is_blank(s[static_cast<std::size_t>(n - 1)])) --n;
  return n;
}

// Reads one record of the current stream; false at its end. No more than the column limit
// is kept: the rest of a longer record is read past without being stored, so that a file
// without line ends cannot fill the memory, but it is measured: `length` is the last column of
// the whole record that is neither a blank nor a tab. A carriage return that ends the record
// (a file written on another system) is not part of it.
bool read_record(std::string& rec, std::int64_t& length) {
  std::istream& in = *R.current_unit;
  // The limit, a carriage return that may follow it, and the terminating zero.
  std::array<char, static_cast<std::size_t>(READER_MAX_COLUMNS) + 2> buf{};
  length = 0;
  for (std::int64_t before = 0;;) {  // before: the characters of the record in earlier pieces
    in.getline(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) REPORT("Input could not be read");
    std::streamsize got = in.gcount();
    const bool goes_on = in.fail() && !in.eof();   // the piece filled the buffer before the line end
    if (in.fail() && !goes_on) return before > 0;  // the end of the stream
    if (!goes_on && !in.eof()) got -= 1;           // the line end was taken out of the stream and not stored
    std::string_view piece(buf.data(), static_cast<std::size_t>(got));
    if (!goes_on && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (before == 0) rec.assign(piece);
    std::int64_t last = static_cast<std::int64_t>(piece.size());
    while (last > 0 && is_blank(piece[static_cast<std::size_t>(last - 1)])) --last;
    if (last > 0) length = before + last;
    if (!goes_on) return true;
    before += got;
    in.clear();
  }
}

// Stops at a record longer than the width, the start of its line shown.
[[noreturn]] void refuse_long_record(const std::string& rec, std::size_t from, std::int64_t length) {
  R.line_text.resize(from);
  R.line_text.append(rec, 0, static_cast<std::size_t>(READER_MAX_COLUMNS) - from);
  std::replace(R.line_text.begin(), R.line_text.end(), '\t', ' ');
  R.line_len = last_nonblank(R.line_text);
  R.Nitems = 0;
  R.item = 0;
  std::string how = "; end it with \"" + R.concat + "\" and go on in the next (" + fmt_i(READER_MAX_COLUMNS) +
                    " in all)";
  if (R.concat_len < 1) how = " (joining lines is turned off)";
  REPORT("Line of " + fmt_i(length) + " characters: a line holds at most " + fmt_i(R.width) + how, true);
}

void close_innermost_include() {
  const std::size_t d = static_cast<std::size_t>(R.include_depth);
  R.include_file[d].reset();
  R.include_unit[d] = nullptr;
  R.include_name[d].clear();
  R.include_depth -= 1;
  R.current_unit = R.include_unit[static_cast<std::size_t>(R.include_depth)];
}

// The first word after the keyword: quoted (up to the next quote of the same kind, or the
// line's end) or up to the next blank.
std::string directive_argument(std::int32_t after_keyword) {
  std::int32_t c = after_keyword;
  while (c <= R.line_len && col(c) == ' ') ++c;
  if (c > R.line_len) return {};
  std::string arg;
  if (is_quote(col(c))) {
    const char q = col(c);
    for (++c; c <= R.line_len && col(c) != q; ++c) arg.push_back(col(c));
  } else {
    for (; c <= R.line_len && col(c) != ' '; ++c) arg.push_back(col(c));
  }
  return arg;
}

void do_directive(std::int32_t first) {
  std::int32_t c = first;
  std::string keyword;
  for (; c <= R.line_len && col(c) != ' '; ++c) keyword.push_back(col(c));
  UPCASE(keyword);
  const std::string arg = directive_argument(c);

  if (keyword == "#") return;
  if (keyword == "#INCLUDE") {
    if (arg.empty()) REPORT("No filename given in #include directive", true);
    if (R.include_depth >= READER_MAX_INCLUDES)
      REPORT("Too many nested #include files (at most " + fmt_i(READER_MAX_INCLUDES) + ")", true);
    auto f = OPEN_INPUT_FILE(arg);
    if (f == nullptr) REPORT(trim_trailing(arg) + " could not be opened", true);
    if (R.include_depth == 0) R.include_unit[0] = R.current_unit;
    R.include_depth += 1;
    const std::size_t d = static_cast<std::size_t>(R.include_depth);
    R.line_count[d] = 0;
    R.include_file[d] = std::move(f);
    R.include_unit[d] = R.include_file[d].get();
    R.include_name[d] = arg;
    R.current_unit = R.include_unit[d];
    return;
  }
  if (keyword == "#CONCAT") {
    R.concat = arg.substr(0, 8);
    R.concat_len = last_nonblank(R.concat);
    R.concat.resize(static_cast<std::size_t>(R.concat_len));
    return;
  }
  if (keyword == "#REVERT") {
    // Only an included file can be reverted; the caller's own stream is never closed.
    if (R.include_depth < 1) REPORT("#REVERT without an open #include file", true);
    close_innermost_include();
    return;
  }
  if (keyword == "#WIDTH") {
    std::string digits;
    for (std::size_t i = 0; i < arg.size() && i < 6; ++i)
      if (arg[i] != ' ') digits.push_back(arg[i]);
    std::int32_t w = 0;
    if (!digits.empty() && !read_int(digits, w)) REPORT("Error reading integer in #WIDTH directive", true);
    R.width = std::clamp<std::int32_t>(w, 0, READER_MAX_COLUMNS);
    return;
  }
  if (keyword == "#ECHO") {
    R.echo = (arg != "OFF");
    return;
  }
  if (keyword == "#DEBUG") {
    R.debug = (arg != "OFF");
    return;
  }
  REPORT("Unrecognized directive " + trim_trailing(keyword) + "in input", true);
}

void add_item(std::int32_t start, std::int32_t end) {
  if (R.Nitems >= READER_MAX_ITEMS) REPORT("More than " + fmt_i(READER_MAX_ITEMS) + " items on one line", true);
  R.Nitems += 1;
  R.item_start[static_cast<std::size_t>(R.Nitems)] = start;
  R.item_end[static_cast<std::size_t>(R.Nitems)] = end;
}

// The pieces of a line (items and comments) that stand side by side, with no blank or comma
// between them. An unquoted item against a comment is most likely a formula whose bracket the
// comment rule took away: 8*atan(1) reads as 8*atan, and (u+v)^2 as ^2.
struct adjoining_pieces {
  std::int32_t first = 0;  // column of the first piece; 0 while none is open
  char last = 0;           // kind of the last piece: 'i' unquoted item, 'q' quoted item, 'c' comment
  std::int32_t comments = 0;
  bool item_against_comment = false;
};

void add_piece(adjoining_pieces& run, std::int32_t c, char kind) {
  if (run.first == 0) run.first = c;
  if ((run.last == 'i' && kind == 'c') || (run.last == 'c' && kind == 'i')) run.item_against_comment = true;
  run.last = kind;
  if (kind == 'c') run.comments += 1;
}

// Closes the run of pieces that ends at column last.
void end_pieces(adjoining_pieces& run, std::int32_t last) {
  if (run.item_against_comment) {
    const std::string text = R.line_text.substr(static_cast<std::size_t>(run.first - 1),
                                                static_cast<std::size_t>(last - run.first + 1));
    const bool one = run.comments == 1;
    R.warnings.push_back(std::string("     WARNING: the bracket") + (one ? "" : "s") + " in \"" + text + "\" " +
                         (one ? "was read as a comment" : "were read as comments") +
                         "; a formula with brackets must be quoted.");
  }
  run = adjoining_pieces{};
}

// Skips a parenthesised comment that opens at column c; returns the column of its end.
std::int32_t skip_comment(std::int32_t c) {
  std::int32_t depth = 0;
  for (; c <= R.line_len; ++c) {
    if (col(c) == '(') ++depth;
    if (col(c) == ')' && --depth == 0) return c;
  }
  return R.line_len;
}

// Consumes the character that ends an item at column c: a blank clears the null-item flag,
// a comma sets it, "(" clears it and opens a comment. Returns false for any other character.
bool consume_item_end(std::int32_t& c, bool& null_flag, adjoining_pieces& run) {
  if (c > R.line_len) return true;
  const char next = col(c);
  if (next == ' ') {
    end_pieces(run, c - 1);
    null_flag = false;
    ++c;
  } else if (next == ',') {
    end_pieces(run, c - 1);
    null_flag = true;
    ++c;
  } else if (next == '(') {
    add_piece(run, c, 'c');
    null_flag = false;
    c = skip_comment(c) + 1;
  } else {
    return false;
  }
  return true;
}

void split_items() {
  bool null_flag = true;
  adjoining_pieces run;
  std::int32_t c = 1;
  while (c <= R.line_len) {
    const char ch = col(c);
    if (ch == ' ') {
      end_pieces(run, c - 1);
      ++c;
    } else if (ch == ',') {
      end_pieces(run, c - 1);
      if (null_flag) add_item(0, 0);
      null_flag = true;
      ++c;
    } else if (ch == '(') {
      add_piece(run, c, 'c');
      c = skip_comment(c) + 1;
    } else if (is_quote(ch)) {
      add_piece(run, c, 'q');
      std::int32_t close = c + 1;
      while (close <= R.line_len && col(close) != ch) ++close;
      if (close > R.line_len) REPORT("Closing quote missing", true);
      add_item(c, close);
      c = close + 1;
      if (!consume_item_end(c, null_flag, run)) REPORT("Space or comma needed after quoted string", true);
    } else {
      add_piece(run, c, 'i');
      std::int32_t end = c;
      while (end + 1 <= R.line_len && col(end + 1) != ' ' && col(end + 1) != ',' && col(end + 1) != '(') ++end;
      add_item(c, end);
      c = end + 1;
      consume_item_end(c, null_flag, run);  // the scan stopped at one of the three ends
    }
  }
  end_pieces(run, R.line_len);
}

void write_debug() {
  if (R.echo && R.Nitems >= 1) {
    std::string ruler(static_cast<std::size_t>(R.line_len), ' ');
    for (std::int32_t k = 1; k <= R.Nitems; ++k) {
      const std::int32_t s = R.item_start[static_cast<std::size_t>(k)];
      if (s == 0) continue;  // a null item has no columns to mark
      for (std::int32_t c = s; c <= R.item_end[static_cast<std::size_t>(k)]; ++c) ruler[static_cast<std::size_t>(c - 1)] = '+';
    }
    ruler.resize(static_cast<std::size_t>(last_nonblank(ruler)));
    for (std::size_t i = 0; i < ruler.size(); i += 100) say(ruler.substr(i, 100));
  }
  say(fmt_i(R.Nitems, 2) + " items");
}

// The text of item k: between the quotes of a quoted item, the columns of an unquoted one.
std::string item_text(std::int32_t k) {
  const std::int32_t s = R.item_start[static_cast<std::size_t>(k)];
  const std::int32_t e = R.item_end[static_cast<std::size_t>(k)];
  if (s == 0) return {};
  if (is_quote(col(s))) return R.line_text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s - 1));
  return R.line_text.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(e - s + 1));
}

// Hands out the next item's text; false when none is left or it is a null item.
bool next_item_text(std::string& text) {
  if (R.item >= R.Nitems) return false;
  R.item += 1;
  if (R.item_start[static_cast<std::size_t>(R.item)] == 0) return false;
  text = item_text(R.item);
  return true;
}

// A number that cannot be read: nerror decides between a message, a silent mark and a stop.
void unreadable_number(const std::string& text, const char* kind, const char* stop_message) {
  switch (R.nerror) {
    case 1:
      say(std::string("   ***** Error reading ") + kind + ". Input is " + trim_trailing(text) + " *****");
      break;
    case 2:
      R.nerror = -1;
      break;
    case 0:
    case -1:
      REPORT(stop_message, true);
    default:
      break;
  }
}

}  // namespace

std::unique_ptr<std::ifstream> OPEN_INPUT_FILE(const std::string& name) {
  // The kind is asked before the file is opened: opening a pipe would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) return nullptr;
  auto f = std::make_unique<std::ifstream>(name);
  if (!f->is_open()) return nullptr;
  return f;
}

void reset_input_reader() {
  for (auto& f : R.include_file) f.reset();
  R = input_reader_t{};
}

reader_loan::reader_loan() : waiting(std::move(R)) {
  R = input_reader_t{};
  R.refuse_errors = true;
}

reader_loan::~reader_loan() { R = std::move(waiting); }

void READER_NEW_FILE(std::string_view name) {
  while (R.include_depth > 0) close_innermost_include();
  R.unit_name = name;
  R.line_count.fill(0);
  R.line_text.clear();
  R.line_len = 0;
  R.Nitems = 0;
  R.item = 0;
}

bool READ_LINE(std::istream& in) {
  R.warnings.clear();
  if (R.include_depth == 0) R.current_unit = &in;
  for (;;) {
    // A logical line: records joined while they end in the continuation mark.
    R.line_text.clear();
    std::int32_t s = 1;
    bool pending = false;
    std::string rec;
    for (;;) {
      R.line_count[static_cast<std::size_t>(R.include_depth)] += 1;
      if (!pending) R.line_number = R.line_count[static_cast<std::size_t>(R.include_depth)];
      std::int64_t length = 0;
      if (!read_record(rec, length)) {
        if (pending && s >= 2) {
          // The place is the last record, the one that ends in the mark.
          R.line_count[static_cast<std::size_t>(R.include_depth)] -= 1;
          say("   Apparently concatenating at end-of-file");
          REPORT("Unexpected end of data file", true);
        }
        if (R.include_depth > 0) {
          close_innermost_include();
          R.line_text.clear();
          s = 1;
          pending = false;
          continue;
        }
        R.line_text.clear();
        R.line_len = 0;
        R.Nitems = -1;
        R.item = 0;
        return true;
      }
      // The record's first `width` characters go in from column s, blank-padded. A longer one
      // is refused, never cut: what is left of it may still read as a command or a formula.
      if (length > R.width) refuse_long_record(rec, static_cast<std::size_t>(s - 1), length);
      const std::size_t width = static_cast<std::size_t>(R.width);
      if (rec.size() > width) rec.resize(width);
      const std::size_t from = static_cast<std::size_t>(s - 1);
      const std::size_t rec_len = static_cast<std::size_t>(last_nonblank(rec));
      if (from + rec_len > static_cast<std::size_t>(READER_MAX_COLUMNS)) {
        R.Nitems = 0;
        R.item = 0;
        REPORT("Joined line of " + fmt_i(static_cast<std::int64_t>(from + rec_len)) + " characters: lines joined by \"" +
                   R.concat + "\" hold at most " + fmt_i(READER_MAX_COLUMNS) + " in all",
               true);
      }
      if (R.line_text.size() < from + width) R.line_text.resize(std::min(from + width, static_cast<std::size_t>(READER_MAX_COLUMNS)), ' ');
      std::copy(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(rec_len), R.line_text.begin() + static_cast<std::ptrdiff_t>(from));
      std::fill(R.line_text.begin() + static_cast<std::ptrdiff_t>(from + rec_len),
                R.line_text.begin() + static_cast<std::ptrdiff_t>(std::min(from + width, R.line_text.size())), ' ');
      R.line_len = last_nonblank(R.line_text);
      R.line_text.resize(static_cast<std::size_t>(R.line_len));
      if (R.echo) say(s <= R.line_len ? std::string_view(R.line_text).substr(from) : std::string_view());
      if (R.concat_len >= 1 && R.line_len >= R.concat_len &&
          R.line_text.compare(static_cast<std::size_t>(R.line_len - R.concat_len), static_cast<std::size_t>(R.concat_len),
                              R.concat, 0, static_cast<std::size_t>(R.concat_len)) == 0) {
        s = R.line_len - R.concat_len + 1;
        pending = true;
        continue;
      }
      break;
    }
    std::replace(R.line_text.begin(), R.line_text.end(), '\t', ' ');

    std::int32_t first = 1;
    while (first <= R.line_len && col(first) == ' ') ++first;
    if (first <= R.line_len && col(first) == '#') {
      R.item = 0;
      R.Nitems = 0;
      do_directive(first);
      continue;
    }
    R.item = 0;
    R.Nitems = 0;
    split_items();
    if (R.skip_blank && R.Nitems == 0) continue;
    if (R.debug) write_debug();
    if (!R.hold_warnings) SAY_READER_WARNINGS();
    return false;
  }
}

void SAY_READER_WARNINGS() {
  for (const std::string& line : R.warnings) say(line);
  R.warnings.clear();
}

void INPUT_OPTIONS(const input_options& o) {
  if (o.reset.value_or(false)) {
    R.clear_missing = true;
    R.skip_blank = false;
    R.echo = false;
    R.nerror = 0;
    R.concat = "+++";
    R.concat_len = 3;
  }
  if (o.clear_missing) R.clear_missing = *o.clear_missing;
  if (o.skip_blank) R.skip_blank = *o.skip_blank;
  if (o.echo) R.echo = *o.echo;
  if (o.nerror) R.nerror = *o.nerror;
  if (o.concat) {
    const std::int32_t len = last_nonblank(*o.concat);
    if (len > 8) REPORT("Concatenation string must be 8 characters or fewer");
    R.concat = o.concat->substr(0, static_cast<std::size_t>(len));
    R.concat_len = len;
  }
}

void READA(std::string& out) {
  if (R.clear_missing) out.clear();
  std::string text;
  if (next_item_text(text)) out = text;
}

void READU(std::string& out) {
  READA(out);
  UPCASE(out);
}

void READL(std::string& out) {
  READA(out);
  LOCASE(out);
}

void READF(double& x, std::optional<double> factor) {
  if (R.clear_missing) x = 0.0;
  std::string text;
  if (!next_item_text(text)) return;
  if (text.size() > 50) text.resize(50);
  if (trim(text).empty()) return;
  double v = 0.0;
  if (read_real(text, v)) {
    x = factor ? v / *factor : v;
    return;
  }
  x = 0.0;
  unreadable_number(text, "real number", "Error reading real number");
}

void READI(std::int32_t& v) {
  if (R.clear_missing) v = 0;
  std::string text;
  if (!next_item_text(text)) return;
  if (text.size() > 50) text.resize(50);
  if (trim(text).empty()) return;
  std::int32_t i = 0;
  if (read_int(text, i)) {
    v = i;
    return;
  }
  v = 0;
  unreadable_number(text, "integer", "Error reading integer");
}

void REREAD(std::int32_t k) {
  if (k >= 1)
    R.item = k - 1;
  else if (k == 0)
    R.item -= 1;
  else
    R.item += k;
  if (R.item < 0) R.item = 0;
}

std::string READER_PLACE(std::int64_t line) {
  const std::string& name = R.include_depth > 0 ? R.include_name[static_cast<std::size_t>(R.include_depth)] : R.unit_name;
  const std::string place = "line " + fmt_i(line);
  return name.empty() ? place : place + " of " + trim_trailing(name);
}

void REPORT(std::string_view message, bool show_line) {
  say("");
  say("   ***** " + trim_trailing(message) + " *****");
  const std::string place = READER_PLACE(R.line_count[static_cast<std::size_t>(R.include_depth)]);
  if (show_line) {
    const std::int32_t c = R.item_start[static_cast<std::size_t>(std::clamp(R.item, 0, READER_MAX_ITEMS))];
    const std::int32_t e = std::min(c + 20, R.line_len);
    std::int32_t first = 1;
    std::string lead = "   ";
    if (e >= 72) {
      first = e - 70;
      lead = "...";
    }
    std::string window;
    for (std::int32_t k = first; k <= e; ++k) window.push_back(col(k));
    const std::string tail = (c + 20 < R.line_len) ? "..." : "   ";
    say("         Input " + place);
    say(std::string(9, ' ') + lead + " " + window + " " + tail);
    std::string caret = std::string(12, ' ');
    if (c >= first) caret += std::string(static_cast<std::size_t>(c - first + 1), ' ');
    say(caret + "^");
  }
  say("");
  // A slip of the keyboard costs the line, and a bad file the command that reads it, not the
  // flow computed so far.
  if (R.refuse_errors || R.keyboard != nullptr) throw input_line_refused{};
  // The run ends at this line: it is named where it stands, as the commands are.
  BEGIN_COMMAND(place, trim(R.line_text));
  COMMAND_NOT_CARRIED_OUT(not_carried_out::line_not_read);
  KILL_TRELK(TRELK_EXIT_FATAL);
}

bool VMPI_READ_LINE(std::istream& in) { return READ_LINE(in); }
void VMPI_READA(std::string& out) {
  out.clear();
  READA(out);
}
void VMPI_READU(std::string& out) {
  out.clear();
  READU(out);
}
void VMPI_READL(std::string& out) {
  out.clear();
  READL(out);
}
void VMPI_READI(std::int32_t& v) { READI(v); }
void VMPI_READF(double& x) { READF(x); }
void VMPI_REREAD(std::int32_t k) { REREAD(k); }

}  // namespace trelk
