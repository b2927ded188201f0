// The status codes of DNAUPD and DNEUPD in words, after the published descriptions of ARPACK.
// A failed Arnoldi step cannot be continued, so every code of DNAUPD but 0 ends the run; a
// failed extraction is only reported, and its caller writes what it got.
#include <initializer_list>
#include <span>
#include <string>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"

namespace trelk {

namespace {

// The text after the code on the first line, and the lines that follow; a line given as
// "#" is completed by iparam5 and a full stop.
struct code_text {
  std::int32_t code;
  const char* first;
  std::initializer_list<const char*> more;
};

// The codes both routines share, with one text.
const code_text shared_texts[] = {
    {-1, ": N (size of perturbation field velocity vector) must be positive.", {}},
    {-2, ": NEV (number of eigenvalues being sought) must be positive.", {}},
    {-3, ": NCV-NEV >= 2 and less than or equal to N.", {}},
    {-5, ": WHICH must be one of 'LM', 'SM', 'LR', 'SR', 'LI', 'SI'.", {}},
    {-6, ": BMAT must be one of 'I' or 'G'.", {}},
    {-10, ": IPARAM(7) must be 1,2,3,4.", {}},
    {-11, ": IPARAM(7) = 1 and BMAT = 'G' are incompatable.", {}},
};

const code_text dnaupd_texts[] = {
    {1,
     ": Maximum number of iterations taken.",
     {"         All possible eigenvalues of OP has been found. IPARAM(5)",
      "#         returns the number of wanted converged Ritz values = "}},
    {2, ": No longer an informational error.", {"         Deprecated starting with release 2 of ARPACK."}},
    {3,
     ": No shifts could be applied during a cycle of the",
     {"         Implicitly restarted Arnoldi iteration. One possibility is to increase the",
      "         size of NCV (number of Arnoldi vectors) relative to NEV (number of eigenvalues sought)."}},
    {-4, ": The maximum number of Arnoldi update iterations must be greater than zero.", {}},
    {-7, ": Length of private work array is not sufficient.", {}},
    {-8, ": Error return from LAPACK eigenvalue calculation.", {}},
    {-9, ": Starting vector is zero.", {}},
    {-12, ": IPARAM(1) must be equal to 0 or 1.", {}},
    {-9999,
     ": Could not build an Arnoldi factorization.",
     {"#         IPARAM(5) returns the size of the current Arnoldi factorization = "}},
};

const code_text dneupd_texts[] = {
    {1,
     ":",
     {"         The Schur form computed by LAPACK routine dlahqr", "         could not be reordered by LAPACK routine dtrsen.",
      "         Re-enter subroutine dneupd  with IPARAM(5)=NCV and",
      "         increase the size of the arrays DR and DI to have",
      "         dimension at least dimension NCV and allocate at least",
      "         columns for Z. NOTE: Not necessary if Z and V share",
      "         the same space. Please notify the authors if this error", "         occurs."}},
    {-7, ": Length of private work WORKL array is not sufficient.", {}},
    {-8, ": Error return from calculation of a real Schur form.", {"         Informational error from LAPACK routine dlahqr."}},
    {-9, ": Error return from calculation of eigenvectors.", {"         Informational error from LAPACK routine dtrevc."}},
    {-12, ": HOWMNY = 'S' not yet implemented.", {}},
    {-13, ": HOWMNY must be one of 'A' or 'P' if RVEC = .true.", {}},
    {-14, ": DNAUPD  did not find any eigenvalues to sufficient accuracy.", {}},
    {-15,
     ":",
     {"         DNEUPD got a different count of the number of converged",
      "         Ritz values than DNAUPD got.  This indicates the user",
      "         probably made an error in passing data from DNAUPD to",
      "         DNEUPD or that the data was modified before entering DNEUPD."}},
};

// The code's text from the routine's own table, else from the shared one.
const code_text* text_of(std::int32_t code, std::span<const code_text> own) {
  for (const std::span<const code_text> texts : {own, std::span<const code_text>(shared_texts)})
    for (const code_text& t : texts)
      if (t.code == code) return &t;
  return nullptr;
}

void report(const char* lead, std::int32_t code, std::span<const code_text> texts, std::int32_t iparam5) {
  if (const code_text* t = text_of(code, texts)) {
    say(lead + fmt_i(code) + t->first);
    for (const char* line : t->more) {
      if (line[0] == '#')
        say(std::string(line + 1) + fmt_i(iparam5) + ".");
      else
        say(line);
    }
    return;
  }
  say(lead + fmt_i(code) + ": ***** Unknown error code! Contact Trelk developers. *****");
}

}  // namespace

void ERRORREPORT_DNAUPD(std::int32_t info, std::int32_t iparam5) {
  if (info == 0) return;
  report("     ARPACK dnaupd() info = ", info, dnaupd_texts, iparam5);
  say("");
  say("     ==========   Trelk terminating due to error from ARPACK routine \"dnaupd()\"   ==========");
  say("");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
  KILL_TRELK(TRELK_EXIT_FATAL);
}

void ERRORREPORT_DNEUPD(std::int32_t ierr) {
  if (ierr == 0) return;
  report("     ARPACK dneupd() ierr = ", ierr, dneupd_texts, 0);
}

}  // namespace trelk
