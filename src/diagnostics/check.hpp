// The integrity check of the solver: every term of the equations in force at the nodes of
// the current solution, integrated over the domain and printed as a balance report.
#pragma once
#include <string>

namespace trelk {

// An integral or norm of the report: 25 characters, 15 significant digits, fixed notation
// in the first 21 characters and four blanks from 0.1 up to 10^15, exponent form otherwise.
std::string check_value_text(double x);
// 100 |part| / whole with 4 significant digits and no blanks; "NaN" when whole is zero.
std::string check_percentage_text(double part, double whole);

}  // namespace trelk
