#include "mesh/config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <utility>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "expr/classify.hpp"
#include "expr/math_parser.hpp"
#include "expr/simplify.hpp"
#include "expr/user_vars.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

bc_table_t bc_table;
cfg_functions_t cfg_functions;
cfg_not_applied_t cfg_not_applied;

namespace {

constexpr std::size_t KEYWORD_LEN = 80;
constexpr std::size_t FILE_NAME_LEN = 255;

// Boundaries that a statement gave a condition, ids 1..Nbid; scratch of the passes.
std::vector<char> has_condition;
// The text of every handle the statements compiled, for the check of the formulas in force
// once the nodes stand; scratch of the start-up.
std::vector<std::pair<std::int32_t, std::string>> compiled_texts;

std::string q(std::string_view s) {
  std::string r(1, '"');
  r += s;
  r += '"';
  return r;
}

void say_framed(std::string_view line) {
  say("");
  say(line);
  say("");
}

// The next item as a formula text: quotes removed, lower-cased.
std::string read_formula() {
  std::string text;
  VMPI_READL(text);
  if (text.size() > FORMULA_LEN) text.resize(FORMULA_LEN);
  return text;
}

// The user variables put into a formula, the last defined first, and the result simplified.
// A result longer than the formula length is refused (the expression language reports it).
bool prepare_formula(std::string& text) {
  const usrvar_table_t& uv = usrvar_table;
  for (std::size_t i = static_cast<std::size_t>(uv.Nusrvar); i >= 1; --i) {
    bool fits = true;
    text = INSERT_INTO_FUNCTION_STRING(trim(uv.usrvar_name[i - 1]), trim(uv.usrvar_value[i - 1]), trim(text), &fits);
    if (!fits) return false;
  }
  text = SIMPLIFY_FUNCTION(text);
  if (text.size() > FORMULA_LEN) {
    say("     Error! Function longer than " + fmt_i(static_cast<std::int64_t>(FORMULA_LEN)) +
        " characters after simplification - function not evaluated.");
    return false;
  }
  return true;
}

// Where the current line stands, for the notes and the run's outcome: "line 4", or "line 2 of
// inc.cfg" in an included file (of a joined line, the record it began on).
std::string line_place() {
  const input_reader_t& R = input_reader;
  const std::size_t d = static_cast<std::size_t>(R.include_depth);
  std::string at = "line " + fmt_i(R.line_number);
  if (d > 0) at += " of " + trim_trailing(R.include_name[d]);
  return at;
}

// The statement just read as the run's outcome names it: its place and its text.
std::string statement_where() {
  const std::string at = line_place();
  return input_reader.include_depth > 0 ? at : at + " of trelk.cfg";
}
std::string statement_text() { return trim(input_reader.line_text); }
// Its text in a list of statements: a long one by its start.
std::string text_named() {
  constexpr std::size_t NAMED_LEN = 60;
  const std::string t = statement_text();
  return t.size() > NAMED_LEN ? t.substr(0, NAMED_LEN - 3) + "..." : t;
}

// The statement just read, as a command of the run, so that one not carried out is named
// where the run ends.
void begin_statement() { BEGIN_COMMAND(statement_where(), statement_text()); }

// A statement with a formula in error is not applied at all: a boundary condition or an
// initial field as far as it compiled is not the flow written. It counts, and init is refused
// while it stands. `after` ends the first sentence ("; the value stays 100").
void not_applied(std::string_view keyword, std::string_view why, std::string_view after = "") {
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
  cfg_not_applied.where.push_back(statement_where());
  cfg_not_applied.text.push_back(statement_text());
  say_framed("     ***** WARNING: " + q(keyword) + " statement not applied: its formula " + std::string(why) +
             std::string(after) + ". \"INIT\" is refused until it is corrected. *****");
}

// A statement refused for a reason of its own: its warning, and it counts.
void refused(std::string_view warning) {
  say_framed(warning);
  COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
}

// The one check of the number of values (the items after the keyword) that serves every
// statement, made before it acts. One without the least it needs is noted (its own warning
// says what it lacks); values beyond the most it reads would be dropped in silence, so they
// are warned of here and noted. `kind` follows the keyword in the warning.
void check_values(cfg_notes& notes, std::string_view keyword, std::int32_t least, std::int32_t most,
                  std::string_view kind = "") {
  const std::int32_t given = input_reader.Nitems - 1;
  const std::string named = q(keyword) + " (" + line_place() + ")";
  if (given < least) notes.missing_values.push_back(named);
  if (given <= most) return;
  const std::int32_t cursor = input_reader.item;
  std::string ignored;
  for (std::int32_t k = most + 2; k <= input_reader.Nitems; ++k) {
    std::string text;
    VMPI_REREAD(k);
    VMPI_READA(text);
    ignored += std::string(k == most + 2 ? "" : k == input_reader.Nitems ? " and " : ", ") + q(text);
  }
  VMPI_REREAD(cursor + 1);
  say_framed("     ***** WARNING: " + q(keyword) + std::string(kind) + " takes " + (least < most ? "at most " : "") +
             fmt_i(most) + (most == 1 ? " value; " : " values; ") + ignored + (given == most + 1 ? " is" : " are") +
             " ignored. *****");
  notes.extra_values.push_back(named);
}

// Prepares and compiles the formulas of one statement, all or none. False when one grows too
// long or draws the language's error box (every formula is compiled, so that each error shows
// at once): the statement is then not applied and its new handles are released. The texts
// come back as compiled.
bool compile_whole(std::string_view keyword, std::span<std::string> texts, std::span<std::int32_t> handles) {
  for (std::string& t : texts)
    if (!prepare_formula(t)) {
      not_applied(keyword, "is too long");
      return false;
    }
  bool in_error = false;
  for (std::size_t c = 0; c < texts.size(); ++c) {
    texts[c] = trim(texts[c]);
    std::string error;
    S_CREATEFN(texts[c], STANDARD_VARIABLES, handles[c], &error);
    in_error = in_error || trim(error) != "OK";
  }
  if (in_error) {
    for (const std::int32_t h : handles) S_DESTROYFN(h);
    not_applied(keyword, "is in error");
    return false;
  }
  for (std::size_t c = 0; c < texts.size(); ++c) compiled_texts.emplace_back(handles[c], texts[c]);
  return true;
}

// Compiles and evaluates a prepared formula at t = the current time, rkv as given, the other
// variables 0. False when it does not compile or evaluate to a finite number; in_error is set
// when it drew the compiler's error box.
bool evaluate(std::string_view text, double rkv, double& value, bool& in_error) {
  std::int32_t fn_id = 0;
  std::string error;
  S_CREATEFN(trim(text), STANDARD_VARIABLES, fn_id, &error);
  in_error = in_error || trim(error) != "OK";
  // An empty formula is a failed one: it would silently give 0.
  bool ok = parser_error == "OK" && fn_id > 0 && !trim(text).empty();
  const std::array<double, 7> values = {stepping_state.t, 0.0, 0.0, 0.0, 0.0, rkv, 0.0};
  double v = 0.0;
  if (ok) {
    S_EVALUATEFN_REAL(fn_id, values, v, &error);
    ok = parser_error == "OK" && std::isfinite(v);
  }
  S_DESTROYFN(fn_id);
  if (ok) value = v;
  return ok;
}

// ---- Numeric statements ----

struct numeric_statement {
  std::string_view keyword;
  std::string_view ending;       // of the "Parsed function" line
  std::string_view result;       // start of the result line
  std::string_view insufficient;  // empty: the item count is not checked
  int sigfigs;
  bool positive = false;  // a value that is not above 0 is refused
};

// A value refused keeps the one before, as the warnings say; the switch of a statement that
// has one is set only with its value.
void numeric(const numeric_statement& s, double& target, bool* switch_on, bool rkv_zero) {
  if (!s.insufficient.empty() && input_reader.Nitems < 2) {
    say(s.insufficient);
    return;
  }
  const std::string stays = "; the value stays " + num_to_str_trimmed(target, s.sigfigs);
  std::string text = read_formula();
  if (!prepare_formula(text)) {
    not_applied(s.keyword, "is too long", stays);
    return;
  }
  double v = 0.0;
  bool in_error = false;
  const bool ok = evaluate(text, rkv_zero ? 0.0 : run_settings.RKV, v, in_error);
  if (in_error) {
    not_applied(s.keyword, "is in error", stays);
    return;
  }
  say("     Parsed function " + q(trim(text)) + std::string(s.ending));
  if (!ok) {
    refused("     ***** WARNING: " + q(s.keyword) + " formula could not be evaluated" + stays + ". *****");
    return;
  }
  if (s.positive && !(v > 0.0)) {
    refused("     ***** WARNING: " + q(s.keyword) + " must be positive" + stays + ". *****");
    return;
  }
  if (switch_on != nullptr) *switch_on = true;
  target = v;
  say(std::string(s.result) + (s.sigfigs == 15 ? num_to_str_trimmed(v, 15) : fmt_g0(v, 10)));
}

void statement_n() {
  std::int32_t n = 0;
  VMPI_READI(n);
  if (n < 2) {
    refused("     ***** WARNING: \"gvar_n\" needs at least 2 nodes per element edge; N stays " +
            fmt_i(mesh_data.Nqdpts) + ". *****");
    return;
  }
  // A slip of the keyboard (1000 for 10) would exhaust the memory or wrap the node numbers
  // before anything is computed.
  if (!ELEMENT_SIZES_FIT(n)) {
    say("     *****        \"gvar_n\" statement refused - Trelk terminating. *****");
    say("");
    KILL_TRELK();
  }
  mesh_data.Nqdpts = n;
  mesh_data.Nqdpts_sq = n * n;
  say("     Element nodes per side N = " + fmt_i(n));
}

// The names a formula of a command or statement reads as its own variables: the standard
// ones, the velocity components and the scalar, and their derivatives.
bool is_formula_variable(std::string_view name) {
  for (std::size_t i = 0; i < STANDARD_VARIABLES.size();) {
    const std::size_t end = std::min(STANDARD_VARIABLES.find(' ', i), STANDARD_VARIABLES.size());
    if (STANDARD_VARIABLES.substr(i, end - i) == name) return true;
    i = end + 1;
  }
  for (const char q : std::string_view("uvws")) {
    if (name == std::string(1, q)) return true;
    for (const char c : std::string_view("xyz"))
      if (name == std::string{'d', q, 'd', c}) return true;
  }
  return false;
}

void statement_usrvar() {
  if (input_reader.Nitems < 3) {
    say("     Insufficient parameters for creation of a user-defined variable - see \"HELP GVAR_USRVAR\".");
    return;
  }
  std::string name;
  VMPI_READL(name);
  if (name.size() > FORMULA_LEN) name.resize(FORMULA_LEN);
  // A user variable is a macro: one named after a variable of the formulas, or after a user
  // variable defined already, would change every later formula that names it.
  const std::string key = trim(name);
  const std::vector<std::string>& names = usrvar_table.usrvar_name;
  const bool defined = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return trim(n) == key; });
  if (is_formula_variable(key) || defined) {
    refused("     ***** WARNING: \"gvar_usrvar\" name " + q(key) +
            (defined ? " is a user-specified variable already." : " is a variable of the formulas.") +
            " No action taken. *****");
    return;
  }
  std::string value = read_formula();
  std::int32_t fn = 0;
  if (!compile_whole("gvar_usrvar", {&value, 1}, {&fn, 1})) return;
  usrvar_table_t& uv = usrvar_table;
  uv.usrvar_name.push_back(name);
  uv.usrvar_value.push_back(value);
  uv.usrvar_fn_id.push_back(fn);
  uv.Nusrvar += 1;
  say("     User-specified variable " + q(trim(name) + " = " + value) + " created.");
}

// ---- Formulas of the initial, analytic and forcing fields ----

// Compiles the one formula of these statements and prints its line; false when not applied.
bool formula_into(std::string text, std::string_view keyword, std::int32_t& handle, std::string& stored,
                  std::string_view line_start, std::string_view line_end) {
  if (!compile_whole(keyword, {&text, 1}, {&handle, 1})) return false;
  stored = text;
  say(std::string(line_start) + q(stored) + std::string(line_end));
  return true;
}

void statement_init_field() {
  cfg_functions_t& cf = cfg_functions;
  if (input_reader.Nitems < 2) {
    say("");
    say("     ***** WARNING: Insufficient parameters for initial velocity field functions. *****");
    say("                    As a minimum, a function for the u-velocity field is required.");
    say("                    Functions for v, w and p may also be given.");
    say("");
    return;
  }
  std::array<std::string, 4> texts;
  for (std::size_t c = 0; c < 4; ++c)
    texts[c] = (input_reader.Nitems >= static_cast<std::int32_t>(c) + 2) ? read_formula() : std::string("0.0");
  std::array<std::int32_t, 4> handles{};
  if (!compile_whole("gvar_init_field", texts, handles)) return;
  cf.has_init_field = true;
  cf.init_fn_u = handles[0];
  cf.init_fn_v = handles[1];
  cf.init_fn_w = handles[2];
  cf.init_fn_p = handles[3];
  static constexpr std::array<std::string_view, 4> names = {"u", "v", "w", "p"};
  for (std::size_t c = 0; c < 4; ++c)
    say("     Parsed function " + q(texts[c]) + " for initial " + std::string(names[c]) + "-velocity field.");
}

void statement_init_scalar() {
  if (input_reader.Nitems < 2) {
    say_framed("     ***** WARNING: Insufficient parameters for initial scalar field function. *****");
    return;
  }
  std::string stored;
  std::int32_t fn = 0;
  if (formula_into(read_formula(), "gvar_init_scalar_field", fn, stored, "     Parsed function ", " for initial scalar field.")) {
    cfg_functions.has_init_scalar = true;
    cfg_functions.init_fn_s = fn;
  }
}

void statement_analytic(char var) {
  cfg_functions_t& cf = cfg_functions;
  const bool given = input_reader.Nitems >= 2;
  const std::string field = var == 's' ? "scalar" : std::string(1, var) + "-velocity";
  if (!given) {
    say("");
    if (var != 's') say("     ***** WARNING: Missing expression for " + field + ". *****");
    say("           Field will be assumed to have a zero value.");
    say("");
  }
  std::int32_t* handle = var == 'u' ? &cf.analytic_fn_u : var == 'v' ? &cf.analytic_fn_v
                         : var == 'w' ? &cf.analytic_fn_w : &cf.analytic_fn_s;
  bool* flag = var == 'u' ? &cf.has_analytic_u : var == 'v' ? &cf.has_analytic_v
               : var == 'w' ? &cf.has_analytic_w : &cf.has_analytic_s;
  std::string stored;
  std::int32_t fn = 0;
  const std::string keyword = std::string("gvar_analytic_") + var;
  if (!formula_into(given ? read_formula() : std::string("0.0"), keyword, fn, stored, "     Parsed function ",
                    " for analytic " + field + " field expression."))
    return;
  *handle = fn;
  if (given) {
    cf.has_analytic = true;
    *flag = true;
  }
}

// kind: 'f' added term, 'g' linear term; var one of u v w s.
void statement_forcing(char kind, char var) {
  cfg_functions_t& cf = cfg_functions;
  const std::string keyword = std::string("gvar_forcing_") + kind + var;
  const bool linear = kind == 'g';
  const std::string equation = var == 's' ? "scalar field transport equation" : std::string(1, var) + "-momentum equation";
  if (input_reader.Nitems < 2) {
    std::string what = var == 's' ? (linear ? "s-momentum linear forcing term" : "scalar field forcing term")
                                   : std::string(1, var) + "-momentum " + (linear ? "linear forcing term" : "forcing term");
    say("");
    say("     ***** WARNING: Insufficient parameters for " + what + ". *****");
    say("                    A function must be supplied after the");
    say("                     " + q(keyword) + " statement.");
    say("");
    return;
  }
  std::int32_t* handle = nullptr;
  std::int32_t* kind_of = nullptr;
  switch (var) {
    case 'u': handle = linear ? &cf.forcing_fn_gu : &cf.forcing_fn_fu; kind_of = linear ? &cf.forcing_kind_gu : &cf.forcing_kind_fu; break;
    case 'v': handle = linear ? &cf.forcing_fn_gv : &cf.forcing_fn_fv; kind_of = linear ? &cf.forcing_kind_gv : &cf.forcing_kind_fv; break;
    case 'w': handle = linear ? &cf.forcing_fn_gw : &cf.forcing_fn_fw; kind_of = linear ? &cf.forcing_kind_gw : &cf.forcing_kind_fw; break;
    default: handle = linear ? &cf.forcing_fn_gs : &cf.forcing_fn_fs; kind_of = linear ? &cf.forcing_kind_gs : &cf.forcing_kind_fs; break;
  }
  std::string stored;
  std::int32_t fn = 0;
  if (!formula_into(read_formula(), keyword, fn, stored, linear ? "     Linear forcing term: Parsed function " : "     Forcing term: Parsed function ",
                    " for " + equation + "."))
    return;
  *handle = fn;
  const bool temporal = ISFUNCTEMPORAL(stored);
  const bool spatial = ISFUNCSPATIAL(stored);
  *kind_of = temporal ? (spatial ? 4 : 3) : (spatial ? 2 : 1);
}

// ---- Mesh and geometry statements ----

void statement_circular() {
  mesh_settings_t& ms = mesh_settings;
  if (input_reader.Nitems < 3) {
    say_framed("    ***** WARNING: \"gvar_circular\" requires x- and y-coordinates to be supplied. *****");
    return;
  }
  const std::int32_t nitems = input_reader.Nitems;
  std::array<double, 3> v = {0.0, 0.0, 1e-5};
  const std::size_t n = nitems >= 4 ? 3 : 2;
  std::array<std::string, 3> texts;
  for (std::size_t c = 0; c < n; ++c) texts[c] = read_formula();
  bool in_error = false;
  for (std::size_t c = 0; c < n; ++c) {
    if (!prepare_formula(texts[c])) {
      not_applied("gvar_circular", "is too long");
      return;
    }
    // A formula that does not evaluate counts as 0, as for any numeric argument.
    double x = 0.0;
    if (evaluate(texts[c], run_settings.RKV, x, in_error)) v[c] = x;
    else v[c] = 0.0;
  }
  if (in_error) {
    not_applied("gvar_circular", "is in error");
    return;
  }
  ms.circ_centre = {v[0], v[1]};
  ms.circ_active = true;
  ms.circ_tol = v[2];
  say("     Fitting circular arcs to element edges a constant radial distance from (" + num_to_str_trimmed(v[0], 10) +
      ", " + num_to_str_trimmed(v[1], 10) + ") with tolerance " + num_to_str_trimmed(v[2], 10));
}

void statement_curve() {
  if (input_reader.Nitems < 2) {
    say_framed("    ***** WARNING: \"gvar_curve\" requires a boundary ID number. No action taken. *****");
    return;
  }
  std::int32_t id = 0;
  VMPI_READI(id);
  mesh_settings.curve_ids.push_back(id);
  mesh_settings.Ncurve_ids += 1;
  say("     Applying automatic curvature to boundaries with ID " + fmt_i(id));
}

void statement_kink() {
  mesh_settings_t& ms = mesh_settings;
  if (input_reader.Nitems < 3) {
    say_framed("    WARNING: \"gvar_kink\" requires an element and vertex number. No action taken. *****");
    return;
  }
  std::int32_t elem = 0, vtx = 0;
  VMPI_READI(elem);
  VMPI_READI(vtx);
  if (elem < 1 || elem > mesh_data.Nelem || vtx < 1 || vtx > 4) {
    refused("    ***** WARNING: \"gvar_kink\" element " + fmt_i(elem) + ", vertex " + fmt_i(vtx) +
            " is not in the mesh (elements 1 to " + fmt_i(mesh_data.Nelem) +
            ", vertices 1 to 4). No action taken. *****");
    return;
  }
  ms.kink_elem.push_back(elem);
  ms.kink_vtx.push_back(vtx);
  ms.Nkinks += 1;
  say("     Kink " + fmt_i(ms.Nkinks) + " at element " + fmt_i(elem) + ", vertex " + fmt_i(vtx) + ".");
}

// ---- Boundary conditions ----

constexpr std::array<std::string_view, 7> btag_vars = {"vel", "u", "v", "w", "p", "s", "e"};

std::int32_t place_of(char var) {
  switch (var) {
    case 'p': return 1;
    case 'u': return 10;
    case 'v': return 100;
    case 'w': return 1000;
    case 's': return 10000;
    case 'e': return 100000;
    default: return 1000000;
  }
}

struct bc_columns {
  std::vector<std::int32_t>* fn;
  std::vector<std::string>* text;
};
bc_columns columns_of(char var) {
  bc_table_t& b = bc_table;
  switch (var) {
    case 'u': return {&b.bc_fn_u, &b.bc_text_u};
    case 'v': return {&b.bc_fn_v, &b.bc_text_v};
    case 'w': return {&b.bc_fn_w, &b.bc_text_w};
    case 'p': return {&b.bc_fn_p, &b.bc_text_p};
    case 's': return {&b.bc_fn_s, &b.bc_text_s};
    default: return {&b.bc_fn_e, &b.bc_text_e};
  }
}

struct btag_phrases {
  std::string_view dirichlet, neumann, periodic, outlet;
};
btag_phrases phrases_of(std::string_view var) {
  if (var == "vel")
    return {": Dirichlet u,v,(w)-velocity, fns = ", ": Neumann u,v,(w)-velocity, fns = ",
            ": Periodic boundary specified for u,v,(w)-velocity fields",
            ": Outlet boundary specified for u,v,(w)-velocity fields"};
  if (var == "u") return {": Dirichlet u-velocity, fn = ", ": Neumann u-velocity, fn = ", ": Periodic u-velocity boundary specified", ""};
  if (var == "v") return {": Dirichlet v-velocity, fn = ", ": Neumann v-velocity, fn = ", ": Periodic v-velocity boundary specified", ""};
  if (var == "w") return {": Dirichlet w-velocity, fn = ", ": Neumann w-velocity, fn = ", ": Periodic w-velocity boundary specified", ""};
  if (var == "p")
    return {": Dirichlet pressure, fns = ", ": Neumann pressure, fns = ", ": Periodic pressure boundary specified",
            ": Outlet boundary specified for pressure field"};
  if (var == "s")
    return {": Dirichlet scalar, fns = ", ": Neumann scalar, fns = ", ": Periodic scalar boundary specified",
            ": Outlet boundary specified for scalar field"};
  return {": Dirichlet elec. pot. fld., fns = ", ": Neumann elec. pot. fld., fns = ",
          ": Periodic elec. pot. fld. boundary specified", ""};
}

void statement_btag(cfg_notes& notes) {
  const std::int32_t nitems = input_reader.Nitems;
  if (nitems <= 3) {
    check_values(notes, "btag", 3, 3);  // noted for the summary
    say_framed("     ***** WARNING: Insufficient parameters supplied to \"btag\" command in Trelk configuration file. No action taken. *****");
    return;
  }
  std::int32_t id = 0;
  VMPI_READI(id);
  // Id 0 names the interior sides, which no condition may turn into a boundary.
  if (id > mesh_data.Nbid || id < 1) {
    refused("     ***** WARNING: \"btag\" statement ignored - mesh file does not contain a boundary with ID = " +
            fmt_i(id) + " *****");
    return;
  }
  std::string var;
  VMPI_READL(var);
  if (var.size() > KEYWORD_LEN) var.resize(KEYWORD_LEN);
  std::int32_t type = 0;
  VMPI_READI(type);
  bool known = false;
  for (const std::string_view v : btag_vars) known = known || var == v;
  if (!known) {
    refused("     ***** WARNING: Variable name " + q(trim(var)) +
            " not recognised in \"btag\" statement in Trelk configuration file. *****");
    return;
  }
  if (type < 0 || type > 4) {
    refused(
        "     ***** WARNING: Boundary type " + fmt_i(type) +
        " not recognised in \"btag\" statement in Trelk configuration file (1 Dirichlet, 2 Neumann, 3 outlet, 4 periodic). No action taken. *****");
    return;
  }
  const bool vel = var == "vel";
  const std::string letters = vel ? "uvw" : var;
  const bool with_formula = type == 1 || type == 2;
  // The id, the variable, the type and a formula for each of its letters, when the condition
  // takes values.
  check_values(notes, "btag", 3, 3 + (with_formula ? static_cast<std::int32_t>(letters.size()) : 0),
               " with " + q(var) + " and type " + fmt_i(type));

  // The formulas are compiled before anything changes, so that one in error leaves the
  // boundary as it was.
  std::array<std::string, 3> texts = {"0.0", "0.0", "0.0"};
  std::array<std::int32_t, 3> handles{};
  if (with_formula) {
    if (vel) {
      for (std::size_t c = 0; c < 3; ++c)
        if (nitems >= static_cast<std::int32_t>(c) + 5) texts[c] = read_formula();
    } else if (nitems >= 5) {
      texts[0] = read_formula();
    }
    if (!compile_whole("btag", std::span(texts).first(letters.size()), std::span(handles).first(letters.size())))
      return;
  }

  if (letters == "s") model_switches.isScalar = true;
  if (letters == "e") model_switches.isMHD = true;
  std::int32_t& code = bc_table.bc_code[static_cast<std::size_t>(id)];
  for (const char c : letters) {
    const std::int32_t place = place_of(c);
    code += (type - (code / place) % 10) * place;
  }
  const btag_phrases ph = phrases_of(var);
  const std::string head = "     Bndry " + fmt_i(id);
  const std::size_t at = static_cast<std::size_t>(id);
  if (with_formula) {
    std::string joined;
    for (std::size_t c = 0; c < letters.size(); ++c) {
      bc_columns col = columns_of(letters[c]);
      (*col.text)[at] = texts[c];
      (*col.fn)[at] = handles[c];
      joined += (c > 0 ? " " : "") + texts[c];
    }
    say(head + std::string(type == 1 ? ph.dirichlet : ph.neumann) + joined);
    has_condition[at] = 1;
  } else if (type == 4) {
    say(head + std::string(ph.periodic));
    has_condition[at] = 1;
  } else if (type == 3 && !ph.outlet.empty()) {
    say(head + std::string(ph.outlet));
    has_condition[at] = 1;
  }
}

// ---- Statement dispatch ----

void mesh_statement(std::string_view keyword) {
  mesh_settings_t& ms = mesh_settings;
  const std::int32_t nitems = input_reader.Nitems;
  std::string name;
  VMPI_READA(name);
  if (name.size() > FILE_NAME_LEN) name.resize(FILE_NAME_LEN);
  ms.mesh_file_name = trim(name);
  std::error_code ec;
  const bool found = !ms.mesh_file_name.empty() && std::filesystem::exists(ms.mesh_file_name, ec);
  if (!found || OPEN_INPUT_FILE(ms.mesh_file_name) == nullptr) {
    say("");
    say("     ***** ERROR! Mesh file " + q(ms.mesh_file_name) +
        (found ? " could not be opened (not a readable regular file)." : " not found.") + " *****");
    say("     *****        Trelk terminating. *****");
    say("");
    KILL_TRELK();
  }
  if (keyword == "mesh_file") {
    if (nitems >= 3) VMPI_READI(ms.band_option);
    return;
  }
  for (std::int32_t c = 0; c < 3; ++c)
    if (nitems >= c + 3) VMPI_READF(ms.mesh_shift_xyz[static_cast<std::size_t>(c)]);
}

std::string read_keyword() {
  std::string keyword;
  VMPI_READL(keyword);
  if (keyword.size() > KEYWORD_LEN) keyword.resize(KEYWORD_LEN);
  return trim(keyword);
}

// False when the keyword is none of the gvar statements.
bool gvar_statement(const std::string& k, cfg_notes& notes) {
  model_switches_t& sw = model_switches;
  run_settings_t& rs = run_settings;
  const auto takes = [&](std::int32_t least, std::int32_t most) { check_values(notes, k, least, most); };
  if (k == "gvar_dt") {
    takes(1, 1);
    numeric({"gvar_dt", " for time step.", "     Time step dt = ", "", 15}, rs.dt, nullptr, false);
  } else if (k == "gvar_rkv") {
    takes(1, 1);
    // The viscosity 1/RKV of a real fluid is positive and finite.
    numeric({"gvar_rkv", " for reciprocal kinematic viscosity.", "     Reciprocal kinematic viscosity RKV = ", "", 15, true},
            rs.RKV, nullptr, true);
  } else if (k == "gvar_n") {
    takes(1, 1);
    statement_n();
  } else if (k == "gvar_circular") {
    takes(2, 3);
    statement_circular();
  } else if (k == "gvar_curve") {
    takes(1, 1);
    statement_curve();
  } else if (k == "gvar_kink") {
    takes(2, 2);
    statement_kink();
  } else if (k == "gvar_init_field") {
    takes(1, 4);
    statement_init_field();
  } else if (k == "gvar_init_scalar_field") {
    takes(1, 1);
    statement_init_scalar();
  } else if (k == "gvar_analytic_u" || k == "gvar_analytic_v" || k == "gvar_analytic_w" || k == "gvar_analytic_s") {
    takes(1, 1);
    statement_analytic(k.back());
  } else if (k.size() == 15 && k.compare(0, 13, "gvar_forcing_") == 0 && (k[13] == 'f' || k[13] == 'g') &&
             std::string_view("uvws").find(k[14]) != std::string_view::npos) {
    takes(1, 1);
    statement_forcing(k[13], k[14]);
  } else if (k == "gvar_usrvar") {
    takes(2, 2);
    statement_usrvar();
  } else if (k == "gvar_scalar_diff") {
    takes(1, 1);
    numeric({"gvar_scalar_diff", " for scalar diffusion coefficient.", "     Scalar diffusion coefficient = ",
             "     Insufficient parameters for the scalar diffusion coefficient - see \"HELP GVAR_SCALAR_DIFF\".", 10,
             true},
            sw.scalar_diff, &sw.isScalar, false);
  } else if (k == "gvar_mhd_coeff") {
    takes(1, 1);
    numeric({"gvar_mhd_coeff", " for MHD prefactor.", "       - MHD prefactor = ",
             "     Insufficient parameters for the MHD prefactor - see \"HELP GVAR_MHD_COEFF\".", 10},
            sw.mhd_coeff, &sw.isMHD, false);
  } else if (k == "gvar_scalar_uvel_forcing") {
    takes(1, 1);
    numeric({"gvar_scalar_uvel_forcing", " for scalar u-vel forcing prefactor.", "       - Prefactor = ",
             "     Insufficient parameters for the scalar u-velocity forcing prefactor - see \"HELP GVAR_SCALAR_UVEL_FORCING\".", 10},
            sw.scalar_uvel_coeff, &sw.isScalarUvelForcing, false);
  } else if (k == "gvar_scalar_vvel_forcing") {
    takes(1, 1);
    numeric({"gvar_scalar_vvel_forcing", " for scalar v-vel forcing prefactor.", "       - Prefactor = ",
             "     Insufficient parameters for the scalar v-velocity forcing prefactor - see \"HELP GVAR_SCALAR_VVEL_FORCING\".", 10},
            sw.scalar_vvel_coeff, &sw.isScalarVvelForcing, false);
  } else {
    say_framed("     ***** WARNING: " + q(k) +
               " command is not recognised. Type \"HELP\" on Trelk command line for assistance. *****");
    return false;
  }
  return true;
}

}  // namespace

bool THIS_ID(std::string_view var, std::string_view type, std::int32_t code) {
  const std::string v = trim_trailing(var);
  std::int32_t place = 0;
  if (v.size() <= 2) {
    switch (v.empty() ? ' ' : UCASE(v.substr(0, 1))[0]) {
      case 'P': place = 1; break;
      case 'U': place = 10; break;
      case 'V': place = 100; break;
      case 'W': place = 1000; break;
      case 'S': place = 10000; break;
      case 'E': place = 100000; break;
      case 'X': place = 1000000; break;
      default: break;
    }
  } else if (UCASE(v.substr(0, 3)) == "VEL") {
    place = 10;
  }
  const std::int32_t digit = place > 0 ? (code / place) % 10 : 0;
  const std::string t = UCASE(type);
  const std::int32_t wanted = t == "DIRICHLET" ? 1 : t == "NEUMANN" ? 2 : t == "OUTLET" ? 3 : t == "PERIODIC" ? 4 : -1;
  return place > 0 && digit == wanted;
}

std::int32_t bc_code_of(std::int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= bc_table.bc_code.size()) return 0;
  return bc_table.bc_code[static_cast<std::size_t>(id)];
}

void ALLOCATE_BC_TABLE(std::int32_t Nbid) {
  const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(Nbid, 0)) + 1;
  bc_table_t& b = bc_table;
  b.bc_code.assign(n, 0);
  for (auto* v : {&b.bc_fn_u, &b.bc_fn_v, &b.bc_fn_w, &b.bc_fn_p, &b.bc_fn_s, &b.bc_fn_e}) v->assign(n, 0);
  for (auto* v : {&b.bc_text_u, &b.bc_text_v, &b.bc_text_w, &b.bc_text_p, &b.bc_text_s, &b.bc_text_e}) v->assign(n, {});
  has_condition.assign(n, 0);
}

// The lines before the mesh statement are read by both passes: each pass writes the reader's
// warnings of the lines it acts on, so that each warning is written once.
void CFG_PASS_MESH_STATEMENT(std::istream& cfg, cfg_notes& notes) {
  input_reader.hold_warnings = true;
  for (;;) {
    if (VMPI_READ_LINE(cfg)) {
      say("     *****");
      say("     ***** ERROR! No \"mesh_file\" statement in Trelk configuration file. *****");
      say("     *****        Trelk terminating.");
      say("     *****");
      KILL_TRELK();
    }
    const std::string keyword = read_keyword();
    if (keyword == "mesh_file" || keyword == "mesh_shift") {
      SAY_READER_WARNINGS();
      input_reader.hold_warnings = false;
      begin_statement();
      check_values(notes, keyword, 1, keyword == "mesh_file" ? 2 : 4);
      mesh_statement(keyword);
      END_COMMAND();
      return;
    }
  }
}

void CFG_PASS_STATEMENTS(std::istream& cfg, cfg_notes& notes) {
  if (has_condition.size() != bc_table.bc_code.size()) has_condition.assign(bc_table.bc_code.size(), 0);
  compiled_texts.clear();
  input_reader.hold_warnings = true;
  std::vector<std::string>& unknown = notes.unknown;
  const auto note_unknown = [&](const std::string& keyword) {
    if (std::find(unknown.begin(), unknown.end(), keyword) == unknown.end()) unknown.push_back(keyword);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::not_recognised);
  };
  while (!VMPI_READ_LINE(cfg)) {
    begin_statement();
    const std::int64_t counted = run_outcome.Nnot_carried_out;
    const std::size_t missing = notes.missing_values.size();
    const std::string keyword = read_keyword();
    if (keyword != "mesh_file" && keyword != "mesh_shift") SAY_READER_WARNINGS();
    // Named in the summary by its keyword or by its count of values, or else by its line.
    bool named = false;
    if (keyword.compare(0, 4, "gvar") == 0) {
      if (!gvar_statement(keyword, notes)) {
        note_unknown(keyword);
        named = true;
      }
    } else if (keyword.compare(0, 4, "btag") == 0) {
      statement_btag(notes);
    } else if (keyword.empty()) {
      // A bracket at the start of a line opens a comment that ends at its matching bracket:
      // one closed early leaves the rest of the line as items after an empty keyword.
      say_framed(
          "     ***** WARNING: No keyword in " + statement_where() + " " + q(statement_text()) +
          ": a comment in brackets ends at its matching \")\", and the rest of the line was read as items. *****");
      COMMAND_NOT_CARRIED_OUT(not_carried_out::not_recognised);
    } else if (keyword != "mesh_file" && keyword != "mesh_shift") {
      say_framed("     ***** WARNING: Command " + q(keyword) + " in Trelk configuration file not recognized. *****");
      note_unknown(keyword);
      named = true;
    }
    // A statement without the values it needs did not do what it was written for, even
    // where it keeps a default.
    if (notes.missing_values.size() > missing) {
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
      named = true;
    }
    if (!named && run_outcome.Nnot_carried_out != counted)
      notes.not_taken.push_back(line_place() + " " + q(text_named()));
    END_COMMAND();
  }
  input_reader.hold_warnings = false;
}

void REPORT_BOUNDARIES_WITHOUT_CONDITION() {
  for (std::int32_t id = 1; id <= mesh_data.Nbid; ++id) {
    if (static_cast<std::size_t>(id) < has_condition.size() && has_condition[static_cast<std::size_t>(id)]) continue;
    say("");
    say("     ***** NOTE: No boundary condition specified for boundary number " + fmt_i(id) + ". *****");
    say("                 Either a zero-normal-gradient (Neumann) condition or an");
    say("                 axis condition (if on axis in a cylindrical-coordinate");
    say("                 computation) will be imposed naturally on this boundary.");
    say("");
  }
  has_condition.clear();
  has_condition.shrink_to_fit();
}

std::string CFG_INIT_REFUSAL(std::string_view word) {
  const cfg_not_applied_t& na = cfg_not_applied;
  if (na.where.empty()) return {};
  const std::size_t more = na.where.size() - 1;
  return "     Error! " + q(word) + " refused: " + na.where.front() + " " + q(na.text.front()) +
         " was not applied, its formula in error" +
         (more > 0 ? " (and " + fmt_i(static_cast<std::int64_t>(more)) +
                         (more == 1 ? " more statement" : " more statements") + ")"
                   : "") +
         "; correct \"trelk.cfg\" and start Trelk again.";
}

void REPORT_CFG_FORMULA_STAND_INS() {
  const geometry_t& geo = geometry;
  const bool three_d = mesh_data.Ndimension == 3;
  std::array<double, 7> values = {stepping_state.t, 0.0, 0.0, 0.0, 0.0, run_settings.RKV, 0.0};
  double r = 0.0;
  const auto at_node = [&](std::int32_t twin, std::size_t e) {
    values[1] = geo.node_x[e];
    values[2] = geo.node_y[e];
    values[3] = three_d ? geo.node_z[e] : 0.0;
    S_EVALUATEFN_REAL(twin, values, r);
  };
  bool first = true;
  // A twin of the formula keeps the tally, so that the handle in force, which the steps
  // evaluate, keeps none. Boundary id 0 stands for every node.
  const auto check = [&](std::int32_t fn, std::int32_t id) {
    const auto it = std::find_if(compiled_texts.begin(), compiled_texts.end(),
                                 [&](const auto& c) { return c.first == fn; });
    if (fn == 0 || it == compiled_texts.end()) return;
    std::int32_t twin = 0;
    S_CREATEFN(it->second, STANDARD_VARIABLES, twin);
    tally_refusals(twin, it->second);
    if (id > 0)
      for_boundary_nodes(id, [&](std::size_t e) { at_node(twin, e); });
    else
      for (std::size_t e = 0; e < static_cast<std::size_t>(mesh_data.Nelemental); ++e) at_node(twin, e);
    const parsed_function* tallied = find_fn_slot(twin);
    if (first && tallied != nullptr && tallied->refused_points > 0) {
      say("");
      first = false;
    }
    release_tallied_formula(twin);
  };
  for (std::int32_t id = 1; id <= mesh_data.Nbid; ++id) {
    const std::int32_t code = bc_code_of(id);
    for (const char v : std::string_view("uvwpse")) {
      const std::string var(1, v);
      if (THIS_ID(var, "dirichlet", code) || THIS_ID(var, "neumann", code)) check((*columns_of(v).fn)[uz(id)], id);
    }
  }
  const cfg_functions_t& cf = cfg_functions;
  if (cf.has_init_field)
    for (const std::int32_t fn : {cf.init_fn_u, cf.init_fn_v, cf.init_fn_w, cf.init_fn_p}) check(fn, 0);
  if (cf.has_init_scalar) check(cf.init_fn_s, 0);
  const std::pair<bool, std::int32_t> analytic[] = {{cf.has_analytic_u, cf.analytic_fn_u},
                                                    {cf.has_analytic_v, cf.analytic_fn_v},
                                                    {cf.has_analytic_w, cf.analytic_fn_w},
                                                    {cf.has_analytic_s, cf.analytic_fn_s}};
  for (const auto& [given, fn] : analytic)
    if (given) check(fn, 0);
  const std::pair<std::int32_t, std::int32_t> forcing[] = {
      {cf.forcing_kind_fu, cf.forcing_fn_fu}, {cf.forcing_kind_fv, cf.forcing_fn_fv},
      {cf.forcing_kind_fw, cf.forcing_fn_fw}, {cf.forcing_kind_fs, cf.forcing_fn_fs},
      {cf.forcing_kind_gu, cf.forcing_fn_gu}, {cf.forcing_kind_gv, cf.forcing_fn_gv},
      {cf.forcing_kind_gw, cf.forcing_fn_gw}, {cf.forcing_kind_gs, cf.forcing_fn_gs}};
  for (const auto& [kind, fn] : forcing)
    if (kind != 0) check(fn, 0);
  compiled_texts.clear();
  compiled_texts.shrink_to_fit();
}

}  // namespace trelk
