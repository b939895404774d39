#!/usr/bin/env bash
# Runs N copies of one test binary at once, each in a private HOME and XDG folders, and counts the
# copies that failed and the tests that failed in them. A test that only fails when the machine is
# loaded by its own copies shows here.
#
#   scripts/many-copies.sh [-n COPIES] [-o OUTDIR] BINARY [GTEST ARGUMENTS...]
#   scripts/many-copies.sh -n 24 build/app/app_ui_tests --gtest_repeat=3
#
# Each copy's output stays in OUTDIR (a new temporary folder unless given) as copy-<i>.log.
set -u

copies=24
outdir=""
while getopts "n:o:" option; do
  case "$option" in
    n) copies="$OPTARG" ;;
    o) outdir="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  echo "usage: $0 [-n COPIES] [-o OUTDIR] BINARY [GTEST ARGUMENTS...]" >&2
  exit 2
fi
binary="$(realpath "$1")"
shift
[ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 2; }
if [ -z "$outdir" ]; then
  outdir="$(mktemp -d "${TMPDIR:-/tmp}/many-copies.XXXXXX")"
else
  mkdir -p "$outdir"
fi
homes="$(mktemp -d "${TMPDIR:-/tmp}/many-copies-homes.XXXXXX")"
trap 'rm -rf "$homes"' EXIT

started=$(date +%s)
pids=()
for i in $(seq 1 "$copies"); do
  home="$homes/$i"
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
  chmod 700 "$home" "$home/runtime"
  (
    cd "$home" || exit 2
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
      QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
      exec "$binary" "$@"
  ) >"$outdir/copy-$i.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  status=$?
  copy=$((i + 1))
  echo "$status" >"$outdir/copy-$copy.status"
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    if [ "$status" -gt 128 ]; then
      echo "copy $copy ended by signal $((status - 128)); last test started:" \
        "$(grep -o '\[ RUN      \] .*' "$outdir/copy-$copy.log" | tail -1 | cut -c14-)"
    fi
  fi
done

echo "copies: $copies, failed: $failed, seconds: $(($(date +%s) - started)), logs: $outdir"
# Each failed test with the number of times it failed over all copies and repeats.
cat "$outdir"/copy-*.log | grep -E '^\[  FAILED  \] [A-Za-z0-9_/.]+(,| \()' |
  sed -E 's/^\[  FAILED  \] ([^ ,]+).*/\1/' | sort | uniq -c | sort -rn
[ "$failed" -eq 0 ]
