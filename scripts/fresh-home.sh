# Sourced by scripts/test and scripts/bench: a home of the run's own.
# stakko_fresh_home points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
# XDG_CACHE_HOME at new empty directories under one temporary directory
# (STAKKO_FRESH_HOME), and XDG_RUNTIME_DIR at one more beside them;
# stakko_check_fresh_home says what was written in the four
# and fails when anything was; stakko_remove_fresh_home removes it all.
stakko_fresh_home() {
  STAKKO_FRESH_HOME=$(mktemp -d "${TMPDIR:-/tmp}/stakko-home-XXXXXX")
  export HOME="$STAKKO_FRESH_HOME/home"
  export XDG_DATA_HOME="$STAKKO_FRESH_HOME/data"
  export XDG_CONFIG_HOME="$STAKKO_FRESH_HOME/config"
  export XDG_CACHE_HOME="$STAKKO_FRESH_HOME/cache"
  mkdir "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  # The runtime directory too, so that nothing finds the user's sockets
  # (their bus, their compositor) there; sockets may be left in it.
  export XDG_RUNTIME_DIR="$STAKKO_FRESH_HOME/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
}

stakko_check_fresh_home() {
  local written
  written=$(find "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" -mindepth 1 2>/dev/null)
  [ -z "$written" ] && return 0
  echo "Written into the run's home, where a user's files would be:" >&2
  echo "$written" | sed "s|^$STAKKO_FRESH_HOME/|  |" >&2
  return 1
}

stakko_remove_fresh_home() {
  [ -n "${STAKKO_FRESH_HOME:-}" ] && rm -rf "$STAKKO_FRESH_HOME"
  return 0
}
