#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent: installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  libsqlite3-dev nlohmann-json3-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev
  libstb-dev libheif-dev libraw-dev libexiv2-dev libavformat-dev libavcodec-dev libavutil-dev libtbb-dev
  libbrotli-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libopencv-dnn-dev libopencv-imgproc-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # media at run time
  ffmpeg gstreamer1.0-plugins-good gstreamer1.0-libav
  # a Japanese font for what the window draws natively (select popups, the file chooser):
  # the page's own fonts reach only the page
  fonts-noto-cjk
  # the auto-tag worker (run in a virtual environment that sees the system packages) and its tests;
  # OpenBLAS in place of the reference BLAS makes PyTorch's matrix products usable (about 15x faster)
  python3-venv python3-numpy python3-pil python3-torch python3-sentencepiece libopenblas0-openmp
  # handing files to the desktop (default applications, file manager over D-Bus) and its tests
  xdg-utils shared-mime-info dbus-daemon
  # NTFS volumes for the fast index's tests (mkntfs, the ntfs-3g mount) and their fixture tool
  ntfs-3g ntfs-3g-dev
  # the disk tests' ext4 image (mkfs.ext4) and its loop mount
  e2fsprogs mount
  # the face tests' stand-in models are written with Debian's ONNX package
  python3-onnx
  # tests and benchmarks (clang and its runtime for the libFuzzer targets of scripts/fuzz.sh)
  clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils imagemagick libimage-exiftool-perl libheif-examples
  # the window tests type and point on the X display as a user does (keys to the focused window, tooltips)
  xdotool
  chromium chromium-driver desktop-file-utils
  # the update tests sign their releases with openssl; the fast-index test lists processes with ps
  openssl procps
  # the duplicate review's groups are checked against jdupes' on a small tree
  jdupes
  # progressive JPEGs with chosen scan scripts, sampling and restart intervals (cjpeg)
  libjpeg-turbo-progs
  # checking that the embedded concept catalogue matches its vocabulary files
  python3
  # the render benchmark's peer (bench/render, built only on request)
  libvips-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js with its own npm may come from elsewhere; Debian's nodejs only when none is there.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "[install-deps] installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's own packages (pinned in ui/package-lock.json).
"$(dirname "$0")/ui-deps.sh"
