# The Taylor-Green vortex at Re = 10: kinetic energy against its exact decay
# pi^2 exp(-4 t / Re), and the velocity error at the end.
BEGIN {
  pi = 3.14159265358979; Re = 10
  n = column("energy.dat", "t", t); column("energy.dat", "integral", E)
  if (n < 2) fail("No energy table: the run did not finish.")
  emax = 0
  for (i = 1; i <= n; i++) {
    exact = pi * pi * exp(-4 * t[i] / Re)
    e = (E[i] - exact) / exact; if (e < 0) e = -e; if (e > emax) emax = e
  }
  print "   Taylor-Green vortex at Re = 10 against the exact decay:"
  answer("final kinetic energy", sprintf("%.10f", E[n]), sprintf("at t = %g; exact: pi^2 exp(-4 t / Re) = %.10f", t[n], pi * pi * exp(-4 * t[n] / Re)))
  answer("max relative energy error", sprintf("%.3e", emax), sprintf("exact: 0; at %d times", n))
  answer("final L2 velocity error", sprintf("%.3e", sqrt(last("error_l2.dat", "integral"))), "exact: 0")
}
