#!/bin/sh
# Runs one test suite under Wine (the ctest entries of the Windows build): run_suite.sh WINE EXE ARGS...
# Now and then a Wine start dies before the program prints a line, or Wine fails to start a child
# process with its internal error 1359; such a run is started once more, saying so. Any other
# failure is never run again. The output
# goes to a file, not a pipe: Wine's services would hold a pipe open past the exit.
# With several Wine lanes (scripts/test-windows), ctest hands the suite one of them: lane 1 is
# TOLVASKERN_WINE_ROOT, lane k TOLVASKERN_WINE_ROOT/lane-k, each with its own prefix and home.
lane=$(printf '%s' "${CTEST_RESOURCE_GROUP_0_WINE_LANES:-}" | sed -n 's/^id:\([0-9]*\),.*/\1/p')
if [ -n "$lane" ] && [ -n "${TOLVASKERN_WINE_ROOT:-}" ]; then
  root=$TOLVASKERN_WINE_ROOT
  [ "$lane" = 1 ] || root="$root/lane-$lane"
  export WINEPREFIX="$root/prefix" HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share"
fi
output=$(mktemp "${TMPDIR:-/tmp}/tolvaskern-suite.XXXXXX") || exit 1
trap 'rm -f "$output"' EXIT
"$@" </dev/null >"$output" 2>&1
code=$?
if [ ! -s "$output" ]; then
  echo "retrying: the first Wine start of this suite printed nothing (exit code $code)"
  "$@" </dev/null >"$output" 2>&1
  code=$?
elif [ "$code" -ne 0 ] && grep -qE '(os error|error) 1359\b' "$output"; then
  # On a busy machine Wine now and then fails to start a child process with an internal error
  # (1359), which no code of ours answers: such a run is started once more, saying so.
  echo "retrying: a child process failed to start under Wine with its internal error 1359"
  "$@" </dev/null >"$output" 2>&1
  code=$?
fi
cat "$output"
# A gtest run that printed nothing ran no test: never a pass.
if [ ! -s "$output" ] && [ "$code" -eq 0 ]; then
  echo "the second Wine start printed nothing as well"
  code=1
fi
exit "$code"
