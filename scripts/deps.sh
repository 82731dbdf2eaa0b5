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
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the programs needs.
STAKKO_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libsystemd-dev dbus dbus-bin)
# What the test suite needs beside that: clang with the sanitizer and fuzzer
# runtimes, the test libraries, a virtual display with the core X fonts (the
# requester's message box draws with them; the server only recommends them)
# and a key presser, what checks the manuals and the desktop metadata,
# busctl (in systemd) for the README's bus lines, and Python with D-Bus for
# its script. Checked by running scripts/test in a fresh minimal Debian 12
# (debootstrap --variant=minbase bookworm).
STAKKO_TEST_PACKAGES=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
                      xvfb xauth xfonts-base xdotool x11-apps x11-utils imagemagick libx11-dev
                      groff-base man-db appstream systemd python3 python3-dbus python3-gi)
# What the benchmarks need beside the test packages: strace, which counts the
# system calls of a round trip. The live benchmark uses the test packages'
# Xvfb, xdotool and dbus-daemon.
STAKKO_BENCH_PACKAGES=(strace)
