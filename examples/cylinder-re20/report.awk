# The confined cylinder at Re = 20 against Schaefer & Turek (1996), case 2D-1: drag and lift
# coefficients 2 F / (rho U^2 D) on the mean inflow velocity U = 0.2 and the diameter D = 0.1,
# and the pressure difference between the front and back points of the cylinder. The
# reference values are those of the benchmark's high-order reference computations; the
# benchmark's own bounds are 5.57-5.59, 0.0104-0.0110 and 0.1172-0.1176.
BEGIN {
  fx = last("forces.dat", "Ftotal_x"); fy = last("forces.dat", "Ftotal_y")
  pf = last("front.dat", "p"); pb = last("back.dat", "p")
  if (fx == "" || pf == "" || pb == "") fail("No force or pressure tables: the run did not finish.")
  cd = 2 * fx / (0.2 * 0.2 * 0.1); cl = 2 * fy / (0.2 * 0.2 * 0.1); dp = pf - pb
  print "   Confined cylinder at Re = 20 against Schaefer & Turek (1996), case 2D-1:"
  answer("drag coefficient", sprintf("%.6f", cd), sprintf("published: 5.57953523384, %+.4f%%", 100 * (cd / 5.57953523384 - 1)))
  answer("lift coefficient", sprintf("%.7f", cl), sprintf("published: 0.010618948146, %+.4f%%", 100 * (cl / 0.010618948146 - 1)))
  answer("pressure difference", sprintf("%.6f", dp), sprintf("published: 0.11752016697, %+.4f%%", 100 * (dp / 0.11752016697 - 1)))
}
