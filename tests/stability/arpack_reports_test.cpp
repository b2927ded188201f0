// The status reports of the Arnoldi step: every code of DNAUPD and DNEUPD in its words, the
// closing lines and the end of the run with an error status after DNAUPD, none after DNEUPD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/msg_passing.hpp"
#include "stability/arnoldi/arnoldi_stab.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

// A case pairs a code with the text expected behind its number. Codes that the two routines word
// differently, such as -7 or -12, must stay out of the shared table, since each test appends that
// table to its own list.
struct report_case {
  std::int32_t code;
  // Entries carry no newline, as the tests add one after each. The first starts with a colon
  // because it continues the line that holds the code; later ones bring their own nine-space
  // indentation.
  std::vector<std::string> lines;  // after the lead text and the code
};

// The codes both routines report in the same words.
const std::vector<report_case> shared_cases = {
    {-1, {": N (size of perturbation field velocity vector) must be positive."}},
    {-2, {": NEV (number of eigenvalues being sought) must be positive."}},
    {-3, {": NCV-NEV >= 2 and less than or equal to N."}},
    {-5, {": WHICH must be one of 'LM', 'SM', 'LR', 'SR', 'LI', 'SI'."}},
    {-6, {": BMAT must be one of 'I' or 'G'."}},
    {-10, {": IPARAM(7) must be 1,2,3,4."}},
    {-11, {": IPARAM(7) = 1 and BMAT = 'G' are incompatable."}},
};

// The leading newline leaves a blank line after the last report line, which has already ended with
// its own newline.
const std::string closing =
    "\n     ==========   Trelk terminating due to error from ARPACK routine \"dnaupd()\"   ==========\n\n";

}  // namespace

TEST(ArpackReports, EveryCodeOfDnaupdEndsTheRun) {
  // The 17 in the texts of 1 and -9999 is the second argument of the call below, so these two
  // cases also check that it is printed. 4 and -13 exercise the fallback text; -13 has words of
  // its own only in the DNEUPD test.
  std::vector<report_case> cases = {
      {1,
       {": Maximum number of iterations taken.", "         All possible eigenvalues of OP has been found. IPARAM(5)",
        "         returns the number of wanted converged Ritz values = 17."}},
      {2, {": No longer an informational error.", "         Deprecated starting with release 2 of ARPACK."}},
      {3,
       {": No shifts could be applied during a cycle of the",
        "         Implicitly restarted Arnoldi iteration. One possibility is to increase the",
        "         size of NCV (number of Arnoldi vectors) relative to NEV (number of eigenvalues sought)."}},
      {-4, {": The maximum number of Arnoldi update iterations must be greater than zero."}},
      {-7, {": Length of private work array is not sufficient."}},
      {-8, {": Error return from LAPACK eigenvalue calculation."}},
      {-9, {": Starting vector is zero."}},
      {-12, {": IPARAM(1) must be equal to 0 or 1."}},
      {-9999,
       {": Could not build an Arnoldi factorization.",
        "         IPARAM(5) returns the size of the current Arnoldi factorization = 17."}},
      {4, {": ***** Unknown error code! Contact Trelk developers. *****"}},
      {-13, {": ***** Unknown error code! Contact Trelk developers. *****"}},
  };
  cases.insert(cases.end(), shared_cases.begin(), shared_cases.end());
  for (const report_case& c : cases) {
    // For code -9 this builds "     ARPACK dnaupd() info = -9: Starting vector is zero.", a
    // newline and then the closing lines.
    std::string expected = "     ARPACK dnaupd() info = " + std::to_string(c.code);
    for (std::size_t i = 0; i < c.lines.size(); ++i) expected += c.lines[i] + "\n";
    expected += closing;
    // A fresh capture in each pass keeps one case's output out of the next comparison.
    stdout_capture cap;
    // Stays -1 if the call returns instead of throwing, and that value then reaches the status
    // check below.
    int status = -1;
    try {
      ERRORREPORT_DNAUPD(c.code, 17);
    } catch (const trelk_stopped& s) {
      status = s.status;
    }
    // The run's end adds its memory report.
    const std::string out = cap.take();
    // Only the front is compared, because the memory report follows in the same output.
    EXPECT_EQ(out.substr(0, expected.size()), expected) << c.code;
    // 26 is the length of the literal, so whatever follows the colon is not compared.
    EXPECT_EQ(out.substr(expected.size(), 26), "     Current memory usage:") << c.code;
    EXPECT_EQ(status, TRELK_EXIT_FATAL) << c.code;
  }
  // Code 0 must print nothing and return: no handler surrounds this call, so a trelk_stopped would
  // fail the test.
  stdout_capture cap;
  ERRORREPORT_DNAUPD(0, 17);
  EXPECT_EQ(cap.take(), "");
}

// Nothing is caught here, so a report that ended the run would fail the test by its exception.
TEST(ArpackReports, EveryCodeOfDneupdReturns) {
  // Codes 1 and -15 start with a bare colon, so their first output line ends right after the
  // number, as in "ierr = -15:". -4 and 2 have texts in the DNAUPD test but get the fallback here.
  std::vector<report_case> cases = {
      {1,
       {":", "         The Schur form computed by LAPACK routine dlahqr",
        "         could not be reordered by LAPACK routine dtrsen.",
        "         Re-enter subroutine dneupd  with IPARAM(5)=NCV and",
        "         increase the size of the arrays DR and DI to have",
        "         dimension at least dimension NCV and allocate at least",
        "         columns for Z. NOTE: Not necessary if Z and V share",
        "         the same space. Please notify the authors if this error", "         occurs."}},
      {-7, {": Length of private work WORKL array is not sufficient."}},
      {-8, {": Error return from calculation of a real Schur form.", "         Informational error from LAPACK routine dlahqr."}},
      {-9, {": Error return from calculation of eigenvectors.", "         Informational error from LAPACK routine dtrevc."}},
      {-12, {": HOWMNY = 'S' not yet implemented."}},
      {-13, {": HOWMNY must be one of 'A' or 'P' if RVEC = .true."}},
      {-14, {": DNAUPD  did not find any eigenvalues to sufficient accuracy."}},
      {-15,
       {":", "         DNEUPD got a different count of the number of converged",
        "         Ritz values than DNAUPD got.  This indicates the user",
        "         probably made an error in passing data from DNAUPD to",
        "         DNEUPD or that the data was modified before entering DNEUPD."}},
      {-4, {": ***** Unknown error code! Contact Trelk developers. *****"}},
      {2, {": ***** Unknown error code! Contact Trelk developers. *****"}},
  };
  cases.insert(cases.end(), shared_cases.begin(), shared_cases.end());
  for (const report_case& c : cases) {
    std::string expected = "     ARPACK dneupd() ierr = " + std::to_string(c.code);
    for (const std::string& l : c.lines) expected += l + "\n";
    stdout_capture cap;
    ERRORREPORT_DNEUPD(c.code);
    // The whole output is compared, not just its front, so closing lines or a memory report after
    // the text would fail the case.
    EXPECT_EQ(cap.take(), expected) << c.code;
  }
  stdout_capture cap;
  ERRORREPORT_DNEUPD(0);
  EXPECT_EQ(cap.take(), "");
}

}  // namespace trelk::test
