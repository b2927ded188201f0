# Hagen-Poiseuille flow u = 1 - r^2 in a pipe of length L = 4 and radius 1 at Re = 10: flow
# rates, wall force, pressure drop and the velocity profile against the exact solution.
BEGIN {
  pi = 3.14159265358979; L = 4; Re = 10
  qin = last("flowrate.dat", "bndry004"); qout = last("flowrate.dat", "bndry002")
  if (qin == "" || qout == "") fail("No flow-rate table: the run did not finish.")
  n = column("profile.dat", "r", r); column("profile.dat", "u_z", u)
  emax = 0
  for (i = 1; i <= n; i++) { e = u[i] - (1 - r[i] * r[i]); if (e < 0) e = -e; if (e > emax) emax = e }
  print "   Axisymmetric Hagen-Poiseuille flow at Re = 10 against the exact solution:"
  answer("inflow flow rate", sprintf("%.15g", qin), sprintf("exact: -pi/2 = %.15g", -pi / 2))
  answer("outflow flow rate", sprintf("%.15g", qout), sprintf("exact: pi/2 = %.15g", pi / 2))
  answer("wall force", sprintf("%.15g", last("forces_wall.dat", "Ftotal_x")), sprintf("exact: 4 pi L / Re = %.15g", 4 * pi * L / Re))
  answer("pressure drop", sprintf("%.15g", last("sample.dat", "p")), "exact: 4 L / Re = 1.6")
  answer("max profile error at x = 2", sprintf("%.3e", emax), "exact: 0")
}
