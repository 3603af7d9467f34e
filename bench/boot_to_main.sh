#!/usr/bin/env bash
# Time from process start to the main window on screen, when the main page reports ready at once:
#   bench/boot_to_main.sh [build dir, default build/bench]
# The build dir must hold tests/e2e/halvetrix-e2e (scripts/build bench builds it).
exec node "$(dirname "$0")/boot_to_main.mjs" "$@"
