#!/usr/bin/env bash
# The WebKit figures of the real program (round trip, start to first paint, memory), by hand:
#   bench/webkit_roundtrip.sh [build dir, default build/bench]
# The build dir must hold tests/e2e/halvetrix-e2e (scripts/build bench builds it).
exec node "$(dirname "$0")/webkit_roundtrip.mjs" "$@"
