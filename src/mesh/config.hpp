// The statements of trelk.cfg: boundary conditions per boundary id, the formulas of the
// initial, analytic and forcing fields, and the two passes that carry the statements out.
#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// Boundary conditions, indexed by boundary id 0..Nbid (entry 0, the interior sides, stays
// unused). bc_code packs one decimal digit per variable: 10^0 p, 10^1 u, 10^2 v, 10^3 w,
// 10^4 s, 10^5 e, 10^6 x; digit 1 Dirichlet, 2 Neumann, 3 outlet, 4 periodic, 0 none.
// Read the code only through THIS_ID. The formula handles and texts (after user-variable
// substitution and simplification) are defined where the digit is 1 or 2; every formula is
// compiled over "t x y z p rkv sr".
struct bc_table_t {
  std::vector<std::int32_t> bc_code;
  std::vector<std::int32_t> bc_fn_u, bc_fn_v, bc_fn_w, bc_fn_p, bc_fn_s, bc_fn_e;
  std::vector<std::string> bc_text_u, bc_text_v, bc_text_w, bc_text_p, bc_text_s, bc_text_e;
};
extern bc_table_t bc_table;

// The formulas of trelk.cfg for later use, compiled over "t x y z p rkv sr". Forcing kinds:
// 0 no term, 1 constant, 2 space-dependent, 3 time-dependent, 4 space- and time-dependent.
struct cfg_functions_t {
  std::int32_t init_fn_u = 0, init_fn_v = 0, init_fn_w = 0, init_fn_p = 0;
  bool has_init_field = false;
  std::int32_t init_fn_s = 0;
  bool has_init_scalar = false;
  std::int32_t analytic_fn_u = 0, analytic_fn_v = 0, analytic_fn_w = 0, analytic_fn_s = 0;
  bool has_analytic = false;
  bool has_analytic_u = false, has_analytic_v = false, has_analytic_w = false, has_analytic_s = false;
  std::int32_t forcing_fn_fu = 0, forcing_fn_fv = 0, forcing_fn_fw = 0, forcing_fn_fs = 0;
  std::int32_t forcing_fn_gu = 0, forcing_fn_gv = 0, forcing_fn_gw = 0, forcing_fn_gs = 0;
  std::int32_t forcing_kind_fu = 0, forcing_kind_fv = 0, forcing_kind_fw = 0, forcing_kind_fs = 0;
  std::int32_t forcing_kind_gu = 0, forcing_kind_gv = 0, forcing_kind_gw = 0, forcing_kind_gs = 0;
};
extern cfg_functions_t cfg_functions;

// Whether the variable var ("u", "v", "w", "p", "s", "e", "x", or "vel" for u) carries the
// condition type ("dirichlet", "neumann", "outlet", "periodic"; any case) in code.
bool THIS_ID(std::string_view var, std::string_view type, std::int32_t code);

// bc_code of a boundary id; 0 for ids outside 0..Nbid.
std::int32_t bc_code_of(std::int32_t id);

// Sizes bc_table for ids 0..Nbid, every code 0, and clears the marks of boundaries that
// received a condition.
void ALLOCATE_BC_TABLE(std::int32_t Nbid);

// What the passes leave for the end of the start-up report, where it is repeated since each
// warning stands among many lines. Each list is in the order of the lines.
struct cfg_notes {
  std::vector<std::string> unknown;         // keywords no statement took, each once
  std::vector<std::string> extra_values;    // statements with values beyond those they take: "\"gvar_dt\" (line 4)"
  std::vector<std::string> missing_values;  // statements without the values they need, named alike
  std::vector<std::string> not_taken;       // the other statements not carried out: "line 5 \"gvar_rkv -1\""
};

// The statements of trelk.cfg not applied because a formula of theirs is in error (it drew
// the language's error box, or grew too long): while one stands init is refused, since the
// flow it would start is not the one written. Filled by pass 2, in the order of the lines.
struct cfg_not_applied_t {
  std::vector<std::string> where;  // "line 7 of trelk.cfg", "line 2 of inc.cfg"
  std::vector<std::string> text;   // the statement as written
};
extern cfg_not_applied_t cfg_not_applied;

// The refusal of a command that sets the flow up (INIT, STOKES, ENDO) while a statement of
// cfg_not_applied stands, naming the first; empty when none stands.
std::string CFG_INIT_REFUSAL(std::string_view word = "INIT");

// Pass 1: reads statements up to the first mesh_file or mesh_shift statement and carries it
// out; stops the run when the file has none or the mesh file does not exist.
void CFG_PASS_MESH_STATEMENT(std::istream& cfg, cfg_notes& notes);
// Pass 2: carries out every statement of the file in order (the mesh already read).
void CFG_PASS_STATEMENTS(std::istream& cfg, cfg_notes& notes);
// The note for every boundary that no statement gave a condition (after pass 2); releases
// the marks.
void REPORT_BOUNDARIES_WITHOUT_CONDITION();
// Once the node positions stand: the warning of the formula language for every formula of
// trelk.cfg in force that an operation refuses at some of its nodes (the boundary's for a
// condition, every node for a field), evaluated at the time of start-up; the stand-in values
// are what init and the steps will take there.
void REPORT_CFG_FORMULA_STAND_INS();

}  // namespace trelk
