# Stage runner for scripts/run.sh and scripts/test.sh (sourced, not run).
#
#   stages_begin NAME    the log file build/logs/NAME.log (its name printed once)
#   stage LABEL CMD...   one line "LABEL ... ok (12 s)"; CMD's own output goes to the
#                        log. A failing CMD ends the script with its status, after
#                        the log's last lines and its name.
#
# CMD runs in a subshell with errexit and pipefail, so a shell function made of
# several commands fails at its first failing one, as the script itself would.
# Stage lines go to the stream in STAGES_OUT (default 1; run.sh uses 2, keeping
# standard output for the tool).

stages_begin() {
  mkdir -p "$root/build/logs"
  stages_log="$root/build/logs/$1.log"
  : >"$stages_log"
  echo "log: $stages_log" >&"${STAGES_OUT:-1}"
}

stage() {
  local label=$1 start=$SECONDS status=0
  shift
  printf '%s ... ' "$label" >&"${STAGES_OUT:-1}"
  printf '\n== %s\n$ %s\n' "$label" "$*" >>"$stages_log"
  set +e
  (
    set -eo pipefail
    "$@"
  ) >>"$stages_log" 2>&1 </dev/null
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    echo "ok ($((SECONDS - start)) s)" >&"${STAGES_OUT:-1}"
    return 0
  fi
  {
    echo "FAILED (status $status)"
    echo "---- last lines of $stages_log:"
    tail -n 40 "$stages_log"
    echo "---- the whole log: $stages_log"
  } >&"${STAGES_OUT:-1}"
  exit "$status"
}
