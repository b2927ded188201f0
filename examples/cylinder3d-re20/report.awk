# The confined cylinder in three dimensions at Re = 20 against Schaefer & Turek (1996), case
# 3D-1Z: drag and lift coefficients 2 F / (rho U^2 D H) on the mean inflow velocity U = 0.2,
# the diameter D = 0.1 and the channel width H = 0.41. The reference values are those of the
# benchmark's FeatFlow computations; the benchmark's own bounds are 6.05-6.25 and 0.008-0.010.
BEGIN {
  fx = last("forces.dat", "Ftotal_x"); fy = last("forces.dat", "Ftotal_y")
  if (fx == "" || fy == "") fail("No force table: the run did not finish.")
  scale = 0.2 * 0.2 * 0.1 * 0.41
  cd = 2 * fx / scale; cl = 2 * fy / scale
  print "   Confined cylinder in three dimensions at Re = 20 against Schaefer & Turek (1996), case 3D-1Z:"
  answer("drag coefficient", sprintf("%.5f", cd), sprintf("published: 6.18533, %+.3f%%", 100 * (cd / 6.18533 - 1)))
  answer("lift coefficient", sprintf("%.6f", cl), sprintf("published: 0.009401, %+.2f%%", 100 * (cl / 0.009401 - 1)))
}
