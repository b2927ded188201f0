# The unconfined cylinder at Re = 100 (diameter 1, free stream 1): the Strouhal number f D / U
# from the period of the lift, and the mean drag coefficient 2 F / (rho U^2 D) over whole
# periods, both over the second half of the run, when the shedding has settled.
# References: St = 0.164 (Williamson 1996, experiment); 2-D computations give mean drag
# 1.33 (Park, Kwon & Choi 1998) to 1.35 (Henderson 1995).
BEGIN {
  n = column("forces.dat", "t", t); column("forces.dat", "Ftotal_x", fx); column("forces.dat", "Ftotal_y", fy)
  if (n < 100) fail("No force table: the run did not finish.")
  from = t[n] / 2
  # Upward crossings of zero lift, placed by linear interpolation.
  k = 0
  for (i = 2; i <= n; i++)
    if (t[i - 1] >= from && fy[i - 1] < 0 && fy[i] >= 0) up[++k] = t[i - 1] + (t[i] - t[i - 1]) * (-fy[i - 1]) / (fy[i] - fy[i - 1])
  if (k < 3) fail("Fewer than two shedding periods in the second half of the run.")
  period = (up[k] - up[1]) / (k - 1)
  # Trapezoidal mean of the drag over the whole periods between the first and last crossing.
  sum = 0; span = 0; amp = 0
  for (i = 2; i <= n; i++) {
    if (t[i - 1] < up[1] || t[i] > up[k]) continue
    sum += (t[i] - t[i - 1]) * (fx[i] + fx[i - 1]); span += t[i] - t[i - 1]
    if (2 * fy[i] > amp) amp = 2 * fy[i]
  }
  print "   Unconfined cylinder at Re = 100, domain [-25, 45] x [-30, 30], free-slip sides:"
  answer("Strouhal number", sprintf("%.4f", 1 / period), sprintf("published: 0.164-0.166; over %d periods", k - 1))
  answer("mean drag coefficient", sprintf("%.4f", sum / span), "published: 1.33-1.35")
  answer("lift coefficient amplitude", sprintf("%.4f", amp), "2-D computations: about 0.33")
}
