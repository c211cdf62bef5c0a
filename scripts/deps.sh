#!/usr/bin/env bash
# Installs the Debian packages (and npm packages) the build and the tests need; safe to run twice.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential cmake ninja-build pkg-config git python3 nodejs
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev libre2-dev libicu-dev
  libpoppler-cpp-dev libstb-dev zlib1g-dev
  dpkg-dev libgtk-3-dev libwebkit2gtk-4.1-dev libepoxy-dev libgl-dev librsvg2-dev libwebp-dev
  portaudio19-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri openbox xdotool fonts-noto-core fonts-manrope fonts-inter
  ripgrep espeak-ng locales python3-pil
  at-spi2-core libatspi2.0-dev dbus-daemon
  libharfbuzz-dev fonts-noto-cjk fonts-noto-color-emoji
  # A real exFAT drive for the file tests (mounted through FUSE on a loop device where the machine can).
  exfatprogs exfat-fuse
)

# What running the application on a desktop needs besides: the opener of links and sign-in pages. Only
# `--run` (scripts/run.sh) installs it; the tests stand in for the opener and never open a browser.
RUN_DEBS=(xdg-utils)
if [ "${1:-}" = "--run" ]; then
  DEBS+=("${RUN_DEBS[@]}")
fi

missing=()
for p in "${DEBS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some Node.js builds bring their own npm, which Debian's npm package conflicts with.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Dear ImGui is built with the program from Debian's source, with 32-bit characters: Debian's library has
# 16-bit ones, which turn every character beyond U+FFFF (emoji among them) into U+FFFD.
IMGUI_VERSION=1.86+ds-1
if [ ! -f scripts/imgui/src/imgui.cpp ] || [ "$(cat scripts/imgui/.version 2>/dev/null)" != "$IMGUI_VERSION" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if ! apt-cache showsrc imgui 2>/dev/null | grep -q "^Package: imgui"; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee /etc/apt/sources.list.d/pellary-src.sources >/dev/null
    $SUDO apt-get update -qq
  fi
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq "imgui=$IMGUI_VERSION" >/dev/null 2>&1 || apt-get source -qq imgui >/dev/null)
  rm -rf scripts/imgui && mkdir -p scripts/imgui
  mv "$tmp"/imgui-*/ scripts/imgui/src
  echo "$IMGUI_VERSION" > scripts/imgui/.version
  rm -rf "$tmp"
fi

# npm packages pinned in scripts/npm/package.json (assets and test peers), installed once.
if [ -f scripts/npm/package.json ]; then
  if [ ! -f scripts/npm/node_modules/.installed ] || [ scripts/npm/package.json -nt scripts/npm/node_modules/.installed ]; then
    (cd scripts/npm && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.installed)
  fi
fi
