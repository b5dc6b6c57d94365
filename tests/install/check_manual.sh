#!/usr/bin/env bash
# The manual page: formats without a single warning, shows its sections, and
# names every environment variable that the run-time reads by name.
# Usage: check_manual.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
page=$source/docs/outfield.1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# man reports troff's warnings on standard error and still succeeds.
LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat \
  man --warnings -l "$page" >"$scratch/shown" 2>"$scratch/warnings" || fail "man failed"
[ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings" >&2; fail "warnings from man"; }
groff -ww -man -z "$page" 2>"$scratch/warnings" || fail "groff failed"
[ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings" >&2; fail "warnings from groff"; }

for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT 'EXIT STATUS' SIGNALS FILES EXAMPLES 'SEE ALSO'; do
  grep -qx "$section" "$scratch/shown" || fail "no section $section"
done
head -1 "$scratch/shown" | grep -q '^OUTFIELD(1)' || fail "no title line"
grep -q "^\.TH OUTFIELD 1 [-0-9]* \"outfield $version\"" "$page" || fail "the title does not name version $version"

# Every variable named literally where the run-time reads the environment.
# (Names made from a unit number or an extension, FORTn and FORT_CONVERTn,
# FORT_CONVERT.ext, are built with a format and are listed by hand.)
grep -rhoP '(get_env|environment_flag|_from_environment|settings_of_run)\([^;]*?"\K[A-Za-z_][A-Za-z0-9_.]*(?=")' \
  "$source/runtime" >"$scratch/variables"
grep -rhA2 'kConsoleVariables\[\] =' "$source/runtime" | grep -oP '"\K[A-Z_]+(?=")' >>"$scratch/variables"
[ "$(sort -u "$scratch/variables" | wc -l)" -ge 20 ] || fail "the scan of the run-time found too few variables"
missing=0
for variable in $(sort -u "$scratch/variables") FORTn FORT_CONVERTn FORT_CONVERT.ext; do
  grep -qw -- "$variable" "$scratch/shown" || { echo "not in the manual: $variable" >&2; missing=1; }
done
[ "$missing" -eq 0 ] || fail "variables missing from the manual"
echo "manual formats cleanly and lists $(sort -u "$scratch/variables" | wc -l) variables"
