# Sourced by the build scripts: installs the Debian packages that are missing.
# Uses sudo only when not already root.
stakko_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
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

# Installs the test packages: clang first, then the runtimes and the
# symbolizer that go with it.
stakko_install_test_packages() {
  stakko_install clang
  local runtime symbolizer
  runtime=$(stakko_clang_runtime_package) && symbolizer=$(stakko_clang_symbolizer_package) ||
    { echo "clang does not run" >&2; return 1; }
  stakko_install "$runtime" "$symbolizer" "${STAKKO_TEST_PACKAGES[@]}"
}

# What building the programs needs (make for a plain "cmake -B build", ninja
# for the scripts).
STAKKO_BUILD_PACKAGES=(cmake make ninja-build g++ pkg-config libsdl2-dev libsystemd-dev dbus dbus-bin)
# What the test suite needs beside that and clang with its sanitizer and
# fuzzer runtimes and its symbolizer (stakko_install_test_packages): the test
# libraries, a virtual display with the core X fonts (the requester's message
# box draws with them; the server only recommends them) and a key presser,
# what checks the manuals and the desktop metadata, busctl (in systemd) for
# the README's bus lines, Python with D-Bus for its script, and for the
# Wayland test a compositor with its X server (weston, XWayland) and the GL
# stack that SDL's Wayland window draws through (EGL, GLES and Mesa's software
# driver). Checked by running scripts/test in fresh minimal Debian 12 and 13
# systems (debootstrap --variant=minbase bookworm, trixie).
STAKKO_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev
                      xvfb xauth xfonts-base xdotool x11-apps x11-utils imagemagick libx11-dev
                      groff-base man-db appstream systemd python3 python3-dbus python3-gi
                      weston xwayland libegl1 libegl-mesa0 libgles2 libgl1-mesa-dri)
# What the benchmarks need beside the test packages: strace, which counts the
# system calls of a round trip. The live benchmark uses the test packages'
# Xvfb, xdotool and dbus-daemon.
STAKKO_BENCH_PACKAGES=(strace)
# What building the Debian package and checking it needs: build-essential
# (which every package build assumes), debhelper and lintian, and
# debootstrap for the check in a fresh system.
STAKKO_PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev fakeroot lintian debootstrap)
