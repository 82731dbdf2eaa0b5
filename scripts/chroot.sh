# Sourced by scripts/package and scripts/test-in-chroot, after deps.sh: a
# fresh minimal Debian system in a directory (debootstrap --variant=minbase),
# from the mirror this machine's own apt sources name, with what programs
# inside need mounted (/proc, /dev/pts, /dev/shm) and everything taken down
# again. Needs root.

# The Debian mirror of this machine's apt sources: the first one that serves
# this machine's own release (deb822 .sources files or one-line lists).
stakko_mirror() {
  local release
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$release" ] || { echo "this machine names no release in /etc/os-release" >&2; return 1; }
  local uri
  # One-line lists: deb [options] URI SUITE COMPONENTS...
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -E 's/\[[^]]*\]//' | awk -v r="$release" '$1 == "deb" && $3 == r { print $2; exit }')
  # deb822 files: blank-line separated stanzas of Types, URIs and Suites.
  [ -n "$uri" ] || uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v r="$release" '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; uris = ""; suites = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/) types = " " substr($i, 7) " "
        if ($i ~ /^URIs:/) uris = substr($i, 6)
        if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
      }
      gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
      if (types ~ / deb / && index(suites, " " r " ")) { split(uris, u, " "); print u[1]; exit }
    }')
  [ -n "$uri" ] || { echo "no apt source of this machine serves $release" >&2; return 1; }
  echo "$uri"
}

# stakko_make_chroot DIR RELEASE: a fresh minimal system of RELEASE in DIR
# (which must not exist yet), with this machine's name servers. A download
# that fails is tried again, three times in all; a mirror that stays
# unreachable ends it with one line that says so.
stakko_make_chroot() {
  local dir=$1 release=$2 mirror try
  mirror=$(stakko_mirror) || return 1
  for try in 1 2 3; do
    echo "debootstrap --variant=minbase $release $dir (from $mirror)"
    debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 && break
    stakko_download_failed "$dir.debootstrap.log" || { tail -20 "$dir.debootstrap.log" >&2; return 1; }
    if [ "$try" = 3 ]; then
      tail -5 "$dir.debootstrap.log" >&2
      echo "debootstrap: the mirror $mirror stayed unreachable (3 tries): no fresh $release system" >&2
      return 1
    fi
    echo "debootstrap: a download failed (try $try of 3); again in 20 s" >&2
    stakko_unmount_chroot "$dir"
    rm -rf --one-file-system "$dir"
    sleep 20
  done
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

# stakko_mount_chroot DIR: what programs inside need.
stakko_mount_chroot() {
  local dir=$1
  mount -t proc proc "$dir/proc"
  mkdir -p "$dir/dev/pts" "$dir/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$dir/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
}

# stakko_unmount_chroot DIR: ends what still runs inside (a server a test
# left, say), then unmounts everything below DIR, deepest first.
stakko_unmount_chroot() {
  local dir root pid mounts
  dir=$(realpath "$1")
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    root=$(readlink "/proc/$pid/root" 2>/dev/null) || continue
    [ "$root" = "$dir" ] || [ "${root#"$dir"/}" != "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  mounts=$(awk -v dir="$dir" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/mounts | sort -r)
  for m in $mounts; do umount "$m" || umount -l "$m"; done
}

# stakko_in_chroot DIR COMMAND...: runs a command inside, as root, with a
# plain environment.
stakko_in_chroot() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games "$@"
}
