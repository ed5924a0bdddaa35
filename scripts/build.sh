#!/usr/bin/env bash
# Sets up this machine, builds Korvi (VST3, LV2, Standalone, korvi-render and the benchmark), installs them for
# this user and renders the built-in demo programme, printing its loudness report.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure build -DCMAKE_BUILD_TYPE=Release -DKORVI_BUILD_TESTS=OFF \
    -DKORVI_VST3_INSTALL_DIR="$HOME/.vst3" -DKORVI_LV2_INSTALL_DIR="$HOME/.lv2"
cmake --build "$root/build" -j "$jobs"
cmake --install "$root/build" --prefix "$HOME/.local" >/dev/null
echo "Installed: $HOME/.vst3/Korvi.vst3, $HOME/.lv2/Korvi.lv2, $HOME/.local/bin/Korvi (standalone), $HOME/.local/bin/korvi-render"
echo
"$HOME/.local/bin/korvi-render" --target-lufs -9 --force --demo "$root/build/korvi-demo.wav"

case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *)
        echo
        echo "$HOME/.local/bin is not on your PATH, so the shell will not find korvi-render, korvi-jack and Korvi by name yet."
        echo "For this shell:  export PATH=\"\$HOME/.local/bin:\$PATH\""
        echo "For good:        add that line to ~/.profile (Debian adds ~/.local/bin at login once it exists)"
        ;;
esac
