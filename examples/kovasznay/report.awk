# Kovasznay flow at Re = 40 against the exact solution (Kovasznay 1948): the L2 and the
# largest velocity error.
BEGIN {
  lam = -0.963740544195769; kw = 6.28318530717959
  e2 = last("error_l2.dat", "integral"); x2 = last("exact_l2.dat", "integral")
  if (e2 == "" || x2 == "") fail("No error tables: the run did not finish.")
  emax = 0
  n = column("error_max.dat", "user_specified_function", e)
  for (i = 1; i <= n; i++) if (e[i] > emax) emax = e[i]
  m = column("sample.dat", "x", x); column("sample.dat", "y", y)
  column("sample.dat", "u", u); column("sample.dat", "v", v)
  for (i = 1; i <= m; i++) {
    du = u[i] - (1 - exp(lam * x[i]) * cos(kw * y[i])); dv = v[i] - lam / kw * exp(lam * x[i]) * sin(kw * y[i])
    if (sqrt(du * du + dv * dv) > emax) emax = sqrt(du * du + dv * dv)
  }
  print "   Kovasznay flow at Re = 40 against the exact solution (Kovasznay 1948):"
  answer("L2 velocity error", sprintf("%.3e", sqrt(e2)), "exact: 0")
  answer("relative L2 velocity error", sprintf("%.3e", sqrt(e2 / x2)), sprintf("of the L2 norm %.4f", sqrt(x2)))
  answer("max velocity error", sprintf("%.3e", emax), sprintf("exact: 0; at %d points", n / 2 * 121 + m))
}
