#!/usr/bin/env bash
# Sets up this machine, builds Korvi (the VST3 plug-in and the benchmark) and installs the plug-in for this user.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure build -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=OFF -DKORVI_VST3_INSTALL_DIR="$HOME/.vst3"
cmake --build "$root/build" -j "$jobs"
cmake --install "$root/build" --prefix "$HOME/.local" >/dev/null
echo "Korvi installed: $HOME/.vst3/Korvi.vst3"
