# Plane Poiseuille flow u = 4 y (1 - y) in a channel of length L = 4 at Re = 10: flow rates,
# wall forces, pressure drop and the velocity profile against the exact solution.
BEGIN {
  L = 4; Re = 10
  qin = last("flowrate.dat", "bndry004"); qout = last("flowrate.dat", "bndry002")
  if (qin == "" || qout == "") fail("No flow-rate table: the run did not finish.")
  n = column("profile.dat", "y", y); column("profile.dat", "u", u)
  emax = 0
  for (i = 1; i <= n; i++) { e = u[i] - 4 * y[i] * (1 - y[i]); if (e < 0) e = -e; if (e > emax) emax = e }
  print "   Plane Poiseuille flow at Re = 10 against the exact solution:"
  answer("inflow flow rate", sprintf("%.15g", qin), "exact: -2/3")
  answer("outflow flow rate", sprintf("%.15g", qout), "exact: 2/3")
  answer("lower wall force", sprintf("%.15g", last("forces_lower.dat", "Ftotal_x")), "exact: 4 L / Re = 1.6")
  answer("upper wall force", sprintf("%.15g", last("forces_upper.dat", "Ftotal_x")), "exact: 4 L / Re = 1.6")
  answer("pressure drop", sprintf("%.15g", last("sample.dat", "p")), "exact: 8 L / Re = 3.2")
  answer("max profile error at x = 2", sprintf("%.3e", emax), "exact: 0")
}
