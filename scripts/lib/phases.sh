# Phase timings, sourced by the build and test scripts. When TOLVASKERN_PHASES names a file,
# phase_begin NAME ... phase_end appends "NAME<TAB>milliseconds" to it; phase_report prints the
# table. Without the variable the calls cost nothing.
phase_begin() {
  _phase_name=$1
  _phase_started=$(date +%s%N)
}

phase_end() {
  [ -n "${TOLVASKERN_PHASES:-}" ] || return 0
  printf '%s\t%s\n' "$_phase_name" "$((($(date +%s%N) - _phase_started) / 1000000))" >>"$TOLVASKERN_PHASES"
}

# phase NAME COMMAND...: runs one command as a phase and keeps its status.
phase() {
  local name=$1 status=0
  shift
  phase_begin "$name"
  "$@" || status=$?
  phase_end
  return $status
}

phase_report() {
  [ -n "${TOLVASKERN_PHASES:-}" ] && [ -s "$TOLVASKERN_PHASES" ] || return 0
  echo
  echo "== phase timings (wall clock) =="
  awk -F'\t' '
    { s = $2 / 1000; total += s; printf "%-22s %7.1f s  %2d:%02d\n", $1, s, int(s / 60), int(s) % 60 }
    END { printf "%-22s %7.1f s  %2d:%02d\n", "total", total, int(total / 60), int(total) % 60 }
  ' "$TOLVASKERN_PHASES"
}
