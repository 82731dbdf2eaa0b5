# Sourced by the build scripts: installs the Debian packages that are missing.
# Uses sudo only when not already root.
#   stakko_install_for USE    what a script needs (see stakko_packages)
#   stakko_install PACKAGE... those packages
stakko_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # A download that fails is tried again (apt's own retries within a run,
  # and whole runs a little apart); a mirror that stays unreachable ends it
  # with one line that says so. Any other failure (a package that does not
  # exist, say) is not retried.
  local try log
  log=$(mktemp)
  for try in 1 2 3; do
    # (an index that fails to come is no failure yet: the packages may be
    # known all the same)
    $sudo apt-get -o Acquire::Retries=3 update -qq >"$log" 2>&1 || true
    if DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 \
         install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
      grep -v '^\(Selecting\|Preparing\|Unpacking\|Setting up\|Processing\|(Reading\)' "$log" || true
      rm -f "$log"
      return 0
    fi
    stakko_download_failed "$log" || { cat "$log" >&2; rm -f "$log"; return 1; }
    [ "$try" = 3 ] || { echo "apt-get: a download failed (try $try of 3); again in 20 s" >&2; sleep 20; }
  done
  tail -5 "$log" >&2
  rm -f "$log"
  echo "apt-get: the package mirror stayed unreachable (3 tries): cannot install ${missing[*]}" >&2
  return 1
}

# stakko_download_failed LOG: whether the output of apt or debootstrap in LOG
# says a download failed (a mirror or the network, not the packages asked for).
stakko_download_failed() {
  grep -q -i -e 'failed to fetch' -e 'temporary failure resolving' -e 'could not resolve' \
    -e 'unable to connect' -e 'connection failed' -e 'connection timed out' -e 'could not connect' \
    -e 'couldn.t download' -e 'failed getting release file' -e 'some index files failed' \
    -e 'hash sum mismatch' -e 'network is unreachable' "$1"
}

# The major version of the installed clang, which names the packages that go
# with it (14 on Debian 12, 19 on Debian 13). Call it once clang is installed.
stakko_clang_major() {
  local version
  version=$(clang -dumpversion) || return 1
  echo "${version%%.*}"
}

# The sanitizer and fuzzer runtimes of the installed clang (libclang-rt-14-dev
# on Debian 12, libclang-rt-19-dev on Debian 13).
stakko_clang_runtime_package() {
  local major
  major=$(stakko_clang_major) || return 1
  echo "libclang-rt-$major-dev"
}

# The symbolizer of the installed clang, in its llvm-N package: the
# sanitizers run it to turn a report's addresses into functions and lines.
# Without it a report shows bare addresses, and a suppression that names a
# function (tests/tsan.supp) cannot match it.
stakko_clang_symbolizer_package() {
  local major
  major=$(stakko_clang_major) || return 1
  echo "llvm-$major"
}
stakko_clang_symbolizer() {
  local major
  major=$(stakko_clang_major) || return 1
  echo "/usr/lib/llvm-$major/bin/llvm-symbolizer"
}

# stakko_install_for USE: installs what a use needs (stakko_packages), clang
# first where the others depend on its version.
stakko_install_for() {
  case $1 in
    test|bench) stakko_install clang || return 1
                clang -dumpversion >/dev/null || { echo "clang does not run" >&2; return 1; } ;;
  esac
  local packages
  packages=$(stakko_packages "$1") || return 1
  # shellcheck disable=SC2086
  stakko_install $packages
}

# What building the programs needs (make for a plain "cmake -B build", ninja
# for the scripts).
STAKKO_BUILD_PACKAGES=(cmake make ninja-build g++ pkg-config libsdl2-dev libsystemd-dev dbus dbus-bin)
# What the test suite needs beside that and clang with its sanitizer and
# fuzzer runtimes and its symbolizer (stakko_packages test): the test
# libraries, a virtual display with the core X fonts (the requester's message
# box draws with them; the server only recommends them) and a key presser,
# what checks the manuals and the desktop metadata, busctl (in systemd) for
# the README's bus lines, Python with D-Bus for its script, chattr (in
# e2fsprogs, which Debian 13's minimal system lacks) for the score file's case
# of a directory that even root cannot write, and for the Wayland test a
# compositor with its X server (weston, XWayland) and the GL stack that SDL's
# Wayland window draws through (EGL, GLES and Mesa's software driver). Checked
# by running scripts/test in fresh minimal Debian 12 and 13 systems
# (debootstrap --variant=minbase bookworm, trixie).
STAKKO_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev
                      xvfb xauth xfonts-base xdotool x11-apps x11-utils imagemagick libx11-dev
                      groff-base man-db appstream systemd python3 python3-dbus python3-gi e2fsprogs
                      weston xwayland libegl1 libegl-mesa0 libgles2 libgl1-mesa-dri)
# What the benchmarks need beside the test packages: strace, which counts the
# system calls of a round trip. The live benchmark uses the test packages'
# Xvfb, xdotool and dbus-daemon.
STAKKO_BENCH_PACKAGES=(strace)
# What building the Debian package and checking it needs: build-essential
# (which every package build assumes), debhelper and lintian, and
# debootstrap for the check in a fresh system.
STAKKO_PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev fakeroot lintian debootstrap)
# What scripts/test-in-chroot needs on the machine it runs on: debootstrap,
# which makes the fresh system, and git, which names the files to copy.
STAKKO_CHROOT_PACKAGES=(debootstrap git)

# The build dependencies debian/control names (debhelper-compat is
# debhelper's), without their versions, one a line.
stakko_package_build_depends() {
  sed -n '/^Build-Depends:/,/^[A-Za-z-]*:/{s/^Build-Depends://;/^[A-Za-z-]*:/d;p}' debian/control |
    tr ',' '\n' | sed -E 's/\(.*\)//; s/\[.*\]//; s/[[:space:]]//g; s/^debhelper-compat$/debhelper/' |
    grep -v -x -e '' -e debhelper
}

# What each script installs, one package a line, by use: "build" (the
# programs alone), "test" (scripts/test, for the suite; clang must be
# installed, its version names two of them), "bench" (scripts/bench),
# "package" (scripts/package) and "chroot" (scripts/test-in-chroot on the
# machine it runs on, and what the fresh system builds with before its own
# scripts/test). The host check (tests/host) reads these.
stakko_uses() { echo build test bench package chroot; }
stakko_packages() {
  case $1 in
    build) printf '%s\n' "${STAKKO_BUILD_PACKAGES[@]}" ;;
    test) stakko_packages build && echo clang && stakko_clang_runtime_package && stakko_clang_symbolizer_package &&
          printf '%s\n' "${STAKKO_TEST_PACKAGES[@]}" ;;
    bench) stakko_packages test && printf '%s\n' "${STAKKO_BENCH_PACKAGES[@]}" ;;
    package) printf '%s\n' "${STAKKO_PACKAGE_PACKAGES[@]}" && stakko_package_build_depends ;;
    chroot) printf '%s\n' "${STAKKO_CHROOT_PACKAGES[@]}" && stakko_packages build ;;
    *) echo "stakko_packages: no use named '$1' ($(stakko_uses))" >&2; return 1 ;;
  esac
}
