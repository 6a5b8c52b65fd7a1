#!/usr/bin/env bash
# Runs the backend service locally: installs what is missing, makes (or reuses) a PostgreSQL
# cluster in a data directory, starts it and pinata-server on it, and prints the URL.
#   scripts/server.sh [--data DIR] [--port PORT] [--pg-port PORT] [--rebuild]   start both
#   scripts/server.sh stop [--data DIR]                                          stop both
# The data directory holds the cluster, the key files and the logs; it defaults to
# $XDG_DATA_HOME/pinata-server, or ./server-data when XDG_DATA_HOME is not set.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PGBIN=/usr/lib/postgresql/15/bin
PG_USER=pinata-pg

if [ -n "${XDG_DATA_HOME:-}" ]; then DATA="$XDG_DATA_HOME/pinata-server"; else DATA="$PWD/server-data"; fi
PORT=8080
PG_PORT=54329
REBUILD=0
ACTION=start
while [ $# -gt 0 ]; do
  case "$1" in
    stop) ACTION=stop ;;
    --data) DATA="$2"; shift ;;
    --port) PORT="$2"; shift ;;
    --pg-port) PG_PORT="$2"; shift ;;
    --rebuild) REBUILD=1 ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "server.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$DATA"
DATA="$(cd "$DATA" && pwd)"
CLUSTER="$DATA/pg"
SOCKETS="$DATA/run"
PG_LOG="$SOCKETS/postgresql.log"

# initdb refuses root: as root the cluster belongs to a system user of its own.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$PG_USER" -- "$@"; else "$@"; fi
}

stop_server() {
  if [ -f "$DATA/server.pid" ] && kill -0 "$(cat "$DATA/server.pid")" 2>/dev/null; then
    kill "$(cat "$DATA/server.pid")"
    echo "pinata-server stopped"
  fi
  rm -f "$DATA/server.pid"
}

if [ "$ACTION" = stop ]; then
  stop_server
  if [ -f "$CLUSTER/postmaster.pid" ]; then as_pg "$PGBIN/pg_ctl" -D "$CLUSTER" -m fast -w stop; fi
  exit 0
fi

"$ROOT/scripts/install-deps.sh"

SERVER="$ROOT/build/release/server/pinata-server"
GAME="$ROOT/build/release/pinata"
if [ "$REBUILD" = 1 ] || [ ! -x "$SERVER" ] || [ ! -x "$GAME" ]; then
  echo "Building pinata-server and pinata..."
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j5 --target pinata-server pinata)
fi

if [ "$(id -u)" -eq 0 ]; then
  id "$PG_USER" >/dev/null 2>&1 || useradd --system --no-create-home "$PG_USER"
  mkdir -p "$CLUSTER" "$SOCKETS"
  chown "$PG_USER" "$CLUSTER" "$SOCKETS"
  chmod 700 "$CLUSTER"
  if ! runuser -u "$PG_USER" -- test -w "$CLUSTER"; then
    echo "server.sh: the user $PG_USER cannot reach $CLUSTER (a folder above it is closed to others)." >&2
    echo "Give a data directory it can reach, e.g. scripts/server.sh --data /var/lib/pinata-server" >&2
    exit 1
  fi
else
  mkdir -p "$CLUSTER" "$SOCKETS"
  chmod 700 "$CLUSTER"
fi

if [ ! -f "$CLUSTER/PG_VERSION" ]; then
  echo "Creating a PostgreSQL cluster in $CLUSTER"
  as_pg "$PGBIN/initdb" -D "$CLUSTER" -U pinata --auth=trust -E UTF8 >"$DATA/initdb.log" 2>&1 || {
    cat "$DATA/initdb.log" >&2
    exit 1
  }
fi
if ! as_pg "$PGBIN/pg_ctl" -D "$CLUSTER" status >/dev/null 2>&1; then
  # Unix socket in the data directory and loopback only: nothing outside this machine reaches it.
  as_pg "$PGBIN/pg_ctl" -D "$CLUSTER" -l "$PG_LOG" -w -t 60 \
    -o "-p $PG_PORT -k $SOCKETS -c listen_addresses=127.0.0.1" start >/dev/null || {
    tail -20 "$PG_LOG" >&2
    exit 1
  }
fi
DB_URL="postgresql:///pinata?host=$SOCKETS&port=$PG_PORT&user=pinata"
if ! "$PGBIN/psql" -X -At -h "$SOCKETS" -p "$PG_PORT" -U pinata -d postgres \
     -c "SELECT 1 FROM pg_database WHERE datname = 'pinata'" | grep -q 1; then
  "$PGBIN/createdb" -h "$SOCKETS" -p "$PG_PORT" -U pinata pinata
fi

# Keys: made once, readable by their owner only, kept with the data.
umask 077
for key in token operator; do
  if [ ! -s "$DATA/$key.key" ]; then head -c 32 /dev/urandom | base64 | tr -d '\n=' >"$DATA/$key.key"; fi
  chmod 600 "$DATA/$key.key"
done

stop_server
: >"$DATA/server.out"
nohup "$SERVER" --listen "127.0.0.1:$PORT" --database "$DB_URL" \
  --token-key "$DATA/token.key" --operator-key "$DATA/operator.key" \
  >"$DATA/server.out" 2>"$DATA/server.log" </dev/null &
echo $! >"$DATA/server.pid"
for _ in $(seq 1 100); do
  if grep -q "^listening on " "$DATA/server.out"; then break; fi
  if ! kill -0 "$(cat "$DATA/server.pid")" 2>/dev/null; then
    echo "pinata-server did not start:" >&2
    cat "$DATA/server.log" >&2
    exit 1
  fi
  sleep 0.2
done
URL="$(sed -n 's/^listening on //p' "$DATA/server.out" | head -1)"
if [ -z "$URL" ]; then
  echo "pinata-server did not say where it listens; see $DATA/server.log" >&2
  exit 1
fi
# A fresh database has no remote configuration: it gets the game's built-in one, as a fresh
# embedded store does, so players can start at once. An operator's own is left as it is.
if ! "$GAME" admin --server "$URL" --operator-key "$DATA/operator.key" config show >/dev/null 2>&1; then
  "$GAME" admin --server "$URL" --operator-key "$DATA/operator.key" config set "$ROOT/app/default_config.json" >/dev/null
  echo "The remote configuration was missing: app/default_config.json is in place."
fi
cat <<EOF
pinata-server is running at $URL (log: $DATA/server.log)
Point the game at it:
  build/release/pinata --set backend=network --set store.url=$URL
Operator commands:
  build/release/pinata admin --server $URL --operator-key $DATA/operator.key ...
Stop both: scripts/server.sh stop${DATA:+ --data $DATA}
EOF
