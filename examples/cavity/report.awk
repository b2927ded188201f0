# The lid-driven cavity at Re = 100 against the centre-line tables of Ghia, Ghia & Shin
# (1982, J. Comput. Phys. 48, 387), Table I (u on x = 0.5) and Table II (v on y = 0.5).
BEGIN {
  split("0.9766 0.9688 0.9609 0.9531 0.8516 0.7344 0.6172 0.5000 0.4531 0.2813 0.1719 0.1016 0.0703 0.0625 0.0547", gy, " ")
  split("0.84123 0.78871 0.73722 0.68717 0.23151 0.00332 -0.13641 -0.20581 -0.21090 -0.15662 -0.10150 -0.06434 -0.04775 -0.04192 -0.03717", gu, " ")
  split("0.9688 0.9609 0.9531 0.9453 0.9063 0.8594 0.8047 0.5000 0.2344 0.2266 0.1563 0.0938 0.0781 0.0703 0.0625", gx, " ")
  split("-0.05906 -0.07391 -0.08864 -0.10313 -0.16914 -0.22445 -0.24533 0.05454 0.17527 0.17507 0.16077 0.12317 0.10890 0.10091 0.09233", gv, " ")
  n = column("u_centre.dat", "y", y); column("u_centre.dat", "u", u)
  m = column("v_centre.dat", "x", x); column("v_centre.dat", "v", v)
  if (n < 129 || m < 129) fail("No centre-line tables: the run did not finish.")
  du = deviation(15, gy, gu, n, y, u); dv = deviation(15, gx, gv, m, x, v)
  umin = 1; vmin = 1; vmax = -1
  for (i = 1; i <= n; i++) if (u[i] < umin) umin = u[i]
  for (i = 1; i <= m; i++) { if (v[i] < vmin) vmin = v[i]; if (v[i] > vmax) vmax = v[i] }
  # The primary vortex: the turning point of the streamfunction with the lowest value.
  k = column("vortex.dat", "value", pv); column("vortex.dat", "x", px); column("vortex.dat", "y", py)
  if (k < 1) fail("No turning points of the streamfunction: the run did not finish.")
  c = 1
  for (i = 2; i <= k; i++) if (pv[i] < pv[c]) c = i
  print "   Lid-driven cavity at Re = 100 against Ghia, Ghia & Shin (1982), on their 129 x 129 grid:"
  answer("max |u - u_Ghia| on x = 0.5", sprintf("%.5f", du), "at their 15 interior points")
  answer("max |v - v_Ghia| on y = 0.5", sprintf("%.5f", dv), "at their 15 interior points")
  answer("min u on x = 0.5", sprintf("%.5f", umin), "Ghia: -0.21090 at y = 0.4531")
  answer("max v on y = 0.5", sprintf("%.5f", vmax), "Ghia: 0.17527 at x = 0.2344")
  answer("min v on y = 0.5", sprintf("%.5f", vmin), "Ghia: -0.24533 at x = 0.8047")
  answer("primary vortex centre x", sprintf("%.4f", px[c]), "Ghia: 0.6172")
  answer("primary vortex centre y", sprintf("%.4f", py[c]), "Ghia: 0.7344")
}

# Largest difference from the table at its points; the lines sample the points j/128, and
# the tables give those coordinates to four decimals.
function deviation(k, pos, val, n, s, q,   i, j, d, worst, found) {
  worst = 0; found = 0
  for (i = 1; i <= k; i++)
    for (j = 1; j <= n; j++)
      if (s[j] - pos[i] < 6e-5 && pos[i] - s[j] < 6e-5) {
        found++
        d = q[j] - val[i]; if (d < 0) d = -d; if (d > worst) worst = d
      }
  if (found != k) fail("The centre-line tables do not hold the points of the published tables.")
  return worst
}
