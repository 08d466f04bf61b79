#!/usr/bin/env bash
# Runs N short game sessions over gRPC in a row against a local backend and counts exits that
# were not clean: a non-zero status, a signal, or a sanitizer or gRPC assertion report.
#
#   tools/killharness/grpc_exit_loop.sh BUILD_DIR [SESSIONS] [SECONDS_PER_SESSION]
#
# BUILD_DIR holds apps/game/game and tools/backend/backend (e.g. build-dev-asan). Prints one
# line per failed session and a summary; exits 1 when any session failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [SESSIONS] [SECONDS]}" && pwd)
sessions=${2:-500}
seconds=${3:-1.5}
game="$build/apps/game/game"
backend="$build/tools/backend/backend"

work=$(mktemp -d)
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/make-dev-certs" "$work/certs" >/dev/null
RIX_PAYLOAD_KEY=$(openssl rand -base64 96 | tr -dc 'A-Za-z0-9' | cut -c1-32)
export RIX_PAYLOAD_KEY
# The game configuration service chooses the gRPC sender.
cat >"$work/backend.json" <<JSON
{"replies": {"/config/v1": {"json": {"data": {"server_implementation_protocol": "1"}}}}}
JSON
"$backend" --port 0 --port-file "$work/port" --tracker-port 0 --tracker-port-file "$work/tport" \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
  --payload-key-env RIX_PAYLOAD_KEY --db "$work/backend.sqlite" --config "$work/backend.json" \
  --quiet >"$work/backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "backend did not start" >&2; cat "$work/backend.log" >&2; exit 1; }
u="https://127.0.0.1:$(cat "$work/port")"
cat >"$work/settings.json" <<JSON
{"HttpPaths": {"GDPRGetConsent": "$u/consent", "GDPRSetConsent": "$u/consent",
  "GameConfig": "$u/config", "Analytics": "$u/analytics", "GeoLocation": "$u/geo",
  "CrossPromo": "$u/crosspromo", "Stepback": "$u/config", "LtvRange": "$u/ltv",
  "D0Range": "$u/ltv", "InitGA": "$u/ga"},
 "PayloadKeyEnv": "RIX_PAYLOAD_KEY", "RemoteConfigUrl": "$u/remote-config",
 "AdFillsUrl": "$u/ads/fills", "TrackerHost": "127.0.0.1", "TrackerPort": $(cat "$work/tport"),
 "RootCertFile": "$work/certs/ca.pem", "LogLevel": "Debug"}
JSON

failed=0 reports=0 aborts=0 grpc_sessions=0
pattern='AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|double-free|assertion failed|Assertion .* failed'
for i in $(seq "$sessions"); do
  data="$work/data"  # one install: every session after the first is a later session
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY "$game" --headless --seconds "$seconds" --data-dir "$data" \
    --settings "$work/settings.json" >"$work/out" 2>&1
  status=$?
  set -e
  grep -q "RPC: Sent" "$work/out" && grpc_sessions=$((grpc_sessions + 1))
  bad=""
  if grep -Eq "$pattern" "$work/out"; then
    reports=$((reports + 1))
    bad="report"
  fi
  if [ "$status" -ge 128 ]; then
    aborts=$((aborts + 1))
    bad="$bad signal $((status - 128))"
  elif [ "$status" -ne 0 ]; then
    bad="$bad status $status"
  fi
  if [ -n "$bad" ]; then
    failed=$((failed + 1))
    echo "session $i:$bad"
    grep -E "$pattern" "$work/out" | head -3
    cp "$work/out" "$work/../grpc-exit-session-$i.log" 2>/dev/null || true
  fi
done
events=$(sqlite3 "$work/backend.sqlite" "select count(*), coalesce(sum(count),0) from events where source='grpc'" 2>/dev/null || echo "?")
echo "sessions $sessions, delivered over gRPC in $grpc_sessions, failed $failed" \
  "(sanitizer/assertion reports $reports, aborts $aborts); tracker events (ids|arrivals): $events"
[ "$failed" -eq 0 ]
