# Reading Trelk's text tables (one header line of column names, then rows; a row that
# follows a repeated header belongs to a later run that appended to the table) and printing
# a case's answers as "label = value   (reference)" lines.

# The values of the named column, in order, into v[1..n]; returns n (0: no such table or column).
function column(file, name, v,   line, f, i, c, n, k) {
  c = 0; n = 0
  while ((getline line < file) > 0) {
    k = split(line, f, " ")
    if (f[1] !~ /^[-+0-9.]/) {
      c = 0
      for (i = 1; i <= k; i++) if (f[i] == name) c = i
      continue
    }
    if (c > 0 && c <= k) v[++n] = f[c] + 0
  }
  close(file)
  return n
}

# The named column's value in the last row; "" when there is none.
function last(file, name,   v, n) {
  n = column(file, name, v)
  return n > 0 ? v[n] : ""
}

function answer(label, value, reference) {
  printf "   %-34s = %-22s (%s)\n", label, value, reference
}

function fail(why) {
  print "   " why
  failed = 1
  exit 1
}
