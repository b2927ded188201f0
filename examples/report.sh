#!/bin/sh
# Prints the answers of an example case from the tables its run.macro wrote in the current
# folder, beside the published values.  Usage: report.sh CASE_FOLDER
here="$(cd "$(dirname "$0")" && pwd)"
case_dir="${1:?usage: report.sh CASE_FOLDER}"
if [ ! -f "$case_dir/report.awk" ]; then
  echo "   No report for \"$case_dir\"." >&2
  exit 1
fi
exec awk -f "$here/tables.awk" -f "$case_dir/report.awk"
