#!/bin/sh
# One name, one function: no name may be defined inline in one object of the
# build and out of line in another. When it is, the linker keeps the
# out-of-line one and drops the inline copies without a word, so a caller
# that meant the inline one runs the other (or not, with optimisation).
# Reads every object file below the build folder given; prints each such
# name with the objects that define it, and fails when there is any.
set -eu
build=$1
find "$build" -name '*.o' -not -path '*/CMakeScratch/*' -not -path '*/CMakeTmp/*' -print0 |
  xargs -0 nm -A --defined-only 2>/dev/null |
  awk '
    # "object.o:address type name": T/D/B/R are definitions, W/V weak (inline) ones.
    NF == 3 {
      object = $1; sub(/:[0-9a-f]*$/, "", object)
      name = $3; type = $2
      if (type ~ /^[TDBR]$/) { strong[name] = strong[name] " " object }
      else if (type ~ /^[WV]$/ && index(weak[name], object) == 0) { weak[name] = weak[name] " " object }
    }
    END {
      bad = 0
      for (name in strong)
        if (name in weak) {
          printf "%s is inline in%s\n  and out of line in%s\n", name, weak[name], strong[name]
          bad = 1
        }
      exit bad
    }'
