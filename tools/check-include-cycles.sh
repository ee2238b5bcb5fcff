#!/usr/bin/env bash
# Fails when the project's own sources include each other in a circle.
#
# A header and the source file of the same name are one module (x.h and x.cpp
# are "x"), so a source that needs a module which in turn needs the source's
# own header counts as a circle even though no header includes itself. Only
# includes in double quotes that name a file of the tree are followed; a name
# is looked up next to the including file first, then anywhere in the tree
# (two files of one name would be ambiguous and are reported).
#
# It also keeps the rooms of the tree in their order: tools/include-rooms.txt
# lists folders, the highest room first, and a file of one room may include
# only files of its own room and of the rooms listed after it. A file
# belongs to the longest listed folder that holds it; files outside every
# listed folder are not held to an order.
#
#   check-include-cycles.sh <source root>   check the tree
#   check-include-cycles.sh --self-test     check the checker on small trees
set -euo pipefail

check_tree() {
  local root=$1
  cd "$root"
  local files
  files=$(find . \( -name .git -o -name 'build' -o -name 'build-*' \) -prune -o \
               -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print |
          sed 's|^\./||' | sort)
  [ -n "$files" ] || { echo "no sources under $root" >&2; return 2; }

  # One pass: "<file> <included name>" for every quoted include, then the
  # names are resolved and joined into module pairs.
  local edges status=0
  # shellcheck disable=SC2086
  edges=$({ grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files || true; } |
    sed 's/^\([^:]*\):[^"]*"\([^"]*\)".*/\1 \2/' |
    awk -v list="$files" '
      function norm(path,   n, parts, out, i, k) {
        n = split(path, parts, "/"); k = 0
        for (i = 1; i <= n; i++) {
          if (parts[i] == "." || parts[i] == "") continue
          if (parts[i] == ".." && k > 0) { k--; continue }
          out[++k] = parts[i]
        }
        path = ""
        for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
        return path
      }
      function module(path) { sub(/\.[^.\/]*$/, "", path); return path }
      BEGIN {
        n = split(list, all, "\n")
        for (i = 1; i <= n; i++) exists[all[i]] = 1
      }
      {
        file = $1; name = $2
        dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = "."
        target = norm(dir "/" name)
        if (!(target in exists)) {
          target = ""; count = 0
          for (i = 1; i <= n; i++) {
            if (all[i] == name || substr(all[i], length(all[i]) - length(name)) == "/" name) {
              target = all[i]; count++
            }
          }
          if (count == 0) next
          if (count > 1) { print "AMBIGUOUS " file " " name; next }
        }
        if (module(target) != module(file)) print module(file), module(target)
      }')
  if grep -q '^AMBIGUOUS ' <<<"$edges"; then
    sed -n 's/^AMBIGUOUS \([^ ]*\) \(.*\)/\1: "\2" names several files of the tree/p' <<<"$edges" >&2
    status=1
    edges=$(grep -v '^AMBIGUOUS ' <<<"$edges" || true)
  fi

  if [ -f tools/include-rooms.txt ]; then
    local upward
    upward=$(printf '%s\n' "$edges" | awk '
      NR == FNR { if ($0 !~ /^[[:space:]]*(#|$)/) rank[$1] = ++n; next }
      function room(path,   best, r) {
        best = ""
        for (r in rank)
          if (index(path, r "/") == 1 && length(r) > length(best)) best = r
        return best
      }
      NF == 2 {
        from = room($1); to = room($2)
        if (from != "" && to != "" && rank[to] < rank[from])
          print "  " $1 " (" from "/) includes " $2 " (" to "/)"
      }' tools/include-rooms.txt -)
    if [ -n "$upward" ]; then
      echo "includes from a lower room to a higher one (tools/include-rooms.txt):" >&2
      printf '%s\n' "$upward" >&2
      status=1
    fi
  fi

  local loops
  if ! loops=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
    echo "include circle among the project's sources:" >&2
    sed -n 's/^tsort: //p' <<<"$loops" | grep -v 'input contains a loop' >&2
    status=1
  fi
  return $status
}

self_test() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/good/lib" "$tmp/bad/lib"
  # good: a.cpp -> a.h -> b.h, b.cpp -> b.h; main.cpp -> a.h
  printf '#include "b.h"\n' >"$tmp/good/lib/a.h"
  printf '#include "a.h"\n#include <string>\n' >"$tmp/good/lib/a.cpp"
  printf '// leaf\n' >"$tmp/good/lib/b.h"
  printf '#include "b.h"\n' >"$tmp/good/lib/b.cpp"
  printf '#include "lib/a.h"\n' >"$tmp/good/main.cpp"
  # bad: a.cpp -> b.h and b.cpp -> a.h, while no header includes another
  printf '// a\n' >"$tmp/bad/lib/a.h"
  printf '#include "a.h"\n#include "b.h"\n' >"$tmp/bad/lib/a.cpp"
  printf '// b\n' >"$tmp/bad/lib/b.h"
  printf '#include "b.h"\n#include "a.h"\n' >"$tmp/bad/lib/b.cpp"

  # rooms: top/ may include low/, not the other way round
  mkdir -p "$tmp/good/tools" "$tmp/upward/tools" "$tmp/upward/top" "$tmp/upward/low"
  printf 'lib\n' >"$tmp/good/tools/include-rooms.txt"
  printf '# highest first\ntop\nlow\n' >"$tmp/upward/tools/include-rooms.txt"
  printf '#include "low/b.h"\n' >"$tmp/upward/top/a.cpp"
  printf '// b\n' >"$tmp/upward/low/b.h"
  printf '#include "b.h"\n#include "top/c.h"\n' >"$tmp/upward/low/b.cpp"
  printf '// c\n' >"$tmp/upward/top/c.h"

  (check_tree "$tmp/good") || { echo "self-test: an acyclic tree was refused" >&2; return 1; }
  local out
  if out=$(check_tree "$tmp/bad" 2>&1); then
    echo "self-test: a circle between two modules was not found" >&2
    return 1
  fi
  grep -q 'lib/a' <<<"$out" && grep -q 'lib/b' <<<"$out" ||
    { echo "self-test: the circle was not named: $out" >&2; return 1; }
  if out=$(check_tree "$tmp/upward" 2>&1); then
    echo "self-test: an include from a lower room to a higher one was not found" >&2
    return 1
  fi
  grep -q 'low/b (low/) includes top/c (top/)' <<<"$out" && ! grep -q 'top/a ' <<<"$out" ||
    { echo "self-test: the upward include was not named alone: $out" >&2; return 1; }
  echo "self-test passed"
}

case "${1:-}" in
  --self-test) self_test ;;
  "") echo "usage: $0 <source root> | --self-test" >&2; exit 2 ;;
  *) check_tree "$1" && echo "no include circle under $1" ;;
esac
