#!/usr/bin/env bash
# Installs what is missing, builds Quillmate (with the loopback driver plug-ins) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
cmake --build build
exec build/src/app/Quillmate "$@"
