#!/usr/bin/env bash
# Checks that includes inside the app run only downward through its layers:
#   utils < l10n < models < bridge < repositories < services     (the state target, no widgets)
#   < theme < components < di < app (the shell) < screens < the composition root (app/*.cpp)
# Tests, test doubles and fuzz targets may include anything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/app"
declare -A rank=([utils]=0 [l10n]=1 [models]=2 [bridge]=3 [repositories]=4 [services]=5
                 [theme]=6 [components]=7 [di]=8 [app]=9 [screens]=10 [root]=11)
layer_of() {  # the layer of a path below app/
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo root ;;
  esac
}
status=0
while IFS= read -r file; do
  from="$(layer_of "$file")"
  if [ -z "${rank[$from]+x}" ]; then
    echo "app/$file: the folder $from has no place in the layers; add it to scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    to="$(layer_of "$target")"
    if [ -z "${rank[$to]+x}" ]; then
      echo "app/$file:$line: includes app/$target, whose folder has no place in the layers"
      status=1
      continue
    fi
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      echo "app/$file:$line: $from includes the higher layer $to (app/$target)"
      status=1
    fi
  done < <(grep -n '^#include "app/' "$file" | sed 's|^\([0-9]*\):#include "app/\([^"]*\)".*|\1:\2|' || true)
done < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' | grep -v -E '^(tests|ui_tests|test_doubles|fuzz)/')
[ "$status" = 0 ] && echo "check-layers: every include runs downward"
exit "$status"
