#!/usr/bin/env bash
# Fails, printing each one, when a sanitized process wrote a report into DIR; the reports it
# printed are removed, so the next run starts clean.
# Usage: reports.sh DIR
set -euo pipefail

dir=$1
shopt -s nullglob
reports=("$dir"/report.*)
for report in "${reports[@]}"; do
  echo "==== ${report##*/}"
  cat "$report"
  rm -f "$report"
done
if ((${#reports[@]})); then
  echo "sanitizer_reports: ${#reports[@]} sanitizer report(s) (above); fix what they point at" >&2
  exit 1
fi
echo "sanitizer_reports: no sanitizer reports"
