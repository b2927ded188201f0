// Initial fields: the three time levels of the base flow and of the scalar that the first
// multistep step extrapolates from, from the initial-condition formulas or the loaded
// fields, with the Dirichlet values imposed at the same times.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

// Levels 0, 1, 2 of u, v (w when active) at t, t - dt, t - 2dt and p at t, unless the base
// flow was loaded; level 3 cleared; Dirichlet values of u, v, w, p (and e) at the current
// t, the time-dependent ones at all three times. Then the perturbation fields (when
// declared) and the scalar (when active) are started.
void INITIALIZE_FLOW_VECTORS();

// Init's warning when a two-dimensional run without w (no "wvel") was given w values that it
// drops: a w formula of the initial field (unless the flow was loaded) or nonzero w
// conditions of boundaries; one warning naming what is dropped and how to keep it.
void REPORT_UNUSED_W_DATA();

// Init's warning, once per variable and pair of boundaries, where a node on two Dirichlet
// boundaries of a variable gets different values from them at the current t: the node's
// position, both values and the one it holds. The node holds the value of the last Dirichlet
// side through it (elements in order, each element's sides in order).
void REPORT_DIRICHLET_CONFLICTS();

// Whether the normal velocity of boundary id is left open: a velocity component along the
// boundary's normal somewhere off the axis is not Dirichlet there (an outlet, a side without
// a condition, a periodic side). periodic: a component is periodic.
bool normal_velocity_open(std::int32_t id, bool& periodic);

// "boundary 2", "boundaries 2 and 4", "boundaries 1, 2 and 4".
std::string boundary_id_list(const std::vector<std::int32_t>& ids);

// Init's warning when the pressure of a boundary takes the high-order condition where the
// normal velocity is not prescribed (a component along the boundary's normal, off the axis,
// not Dirichlet there): the condition's time derivative is then extrapolated from earlier
// steps, which is inconsistent at order 1, of first order at order 2 and unstable at order 3.
// One warning naming the boundaries, advising a Dirichlet pressure at an outflow and the
// periodic pressure at a side of periodic velocity; it leaves them in open_pressure_ids.
void REPORT_OPEN_PRESSURE_SIDES();

// The boundaries of the last init's warning above (empty without one), for the divergence
// checks: a run that diverges after it names them as the likely cause.
extern std::vector<std::int32_t> open_pressure_ids;

// Before the closing line of a divergence: that the warned boundaries are the likely cause
// (nothing when init gave no such warning).
void SAY_OPEN_PRESSURE_CAUSE();

// The same for the scalar, levels 0 to 2 (level 3 is left alone).
void INIT_SCALAR_VECTORS();

// Whether a boundary formula (compiled over "t x y z p rkv sr") reads rkv.
bool boundary_formula_reads_rkv(std::int32_t fn);

// After a new RKV: the steady Dirichlet values whose formulas read rkv evaluated again at the
// current t, into levels 0 to 2 of u, v, w (when active) and s (when active) and into p and e
// (when active); the other boundary values are left as they stand. True when there was one.
bool IMPOSE_RKV_DIRICHLET_AGAIN();

}  // namespace trelk
