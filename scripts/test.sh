#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Line tables are all that a failing test's backtrace needs; full debug information doubles the
# objects and the link time.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build build-test
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --no-tests=error --output-on-failure -j"$(nproc)" --timeout 300
