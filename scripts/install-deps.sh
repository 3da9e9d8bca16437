#!/usr/bin/env bash
# Installs everything Tavo Melody needs to build and test on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
    build-essential
    cmake
    ninja-build
    pkg-config
    ccache
    # JUCE 7 (modules, CMake support and its Linux dependencies). libcurl's
    # OpenSSL flavour is named here so apt does not pick the GnuTLS one.
    juce-modules-source
    # The onboarding page's web engine program (GTK 3, WebKitGTK 4.0)
    libwebkit2gtk-4.0-dev
    libcurl4-openssl-dev
    zlib1g-dev
    # Strict JSON validation in front of JUCE's parser
    libsimdjson-dev
    # Tests and benchmarks
    googletest
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libcpp-httplib-dev
    # Independent MIDI tools and a real MIDI corpus for the tests
    python3
    python3-mido
    midicsv
    openttd-openmsx
    # The desktop keychain: libsecret for the credential probe tool, and a
    # private Secret Service (D-Bus session, gnome-keyring) for its tests
    libsecret-1-dev
    libsecret-tools
    gnome-keyring
    dbus
    # Fuzzing (clang's libFuzzer) and headless runs
    clang
    libclang-rt-14-dev
    xvfb
    # The workbench's CJK system face (found by family name at run time)
    fonts-lxgw-wenkai
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
