#!/usr/bin/env bash
# A throwaway PostgreSQL for the database tests: initdb in a temporary
# folder, listening on 127.0.0.1 only (a free port) and on a socket in that
# folder, password login (scram-sha-256) for the user "molvar".
#
#   pgserver.sh start STATE    makes and starts it; STATE/conn holds what the
#                              tests read: port, password, driver
#   pgserver.sh restart STATE  stops (when running) and starts the same server
#   pgserver.sh halt STATE     stops it, keeping its data for a restart
#   pgserver.sh stop STATE     stops it and removes its folder
#
# The tests' server writes without fsync (a throwaway server; the tests are
# about what reaches it, not about surviving a power loss); MOLVAR_PG_FSYNC=on
# at start gives a server that syncs every commit, as a real one does (the
# benchmark's).
#
# initdb and postgres refuse to run as root: as root the server runs as
# "nobody" (CI runs the tests as root).
set -euo pipefail
cmd=$1
state=$(realpath -m "$2")
# The server's user may not reach the caller's folder (a build under /root).
cd /
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pgserver.sh: PostgreSQL's server programs are missing (install postgresql)" >&2
  exit 1
fi
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}
data=$state/data
start_server() {
  local port=$1
  as_owner "$bin/pg_ctl" -D "$data" -l "$state/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $state -c max_connections=200 -c fsync=$(cat "$state/fsync")" \
    start >/dev/null
}
case $cmd in
  start)
    rm -rf "$state"
    mkdir -p "$state"
    if [ "$(id -u)" -eq 0 ]; then chown nobody "$state"; fi
    chmod 700 "$state"
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    printf '%s\n' "$password" >"$state/pwfile"
    if [ "${MOLVAR_PG_FSYNC:-off}" = on ]; then echo on; else echo off; fi >"$state/fsync"
    if [ "$(id -u)" -eq 0 ]; then chown nobody "$state/pwfile"; fi
    as_owner "$bin/initdb" -D "$data" -U molvar --pwfile="$state/pwfile" -A scram-sha-256 -E UTF8 \
      --locale=C >"$state/initdb.log" 2>&1
    # A free port: try a few at random until one starts.
    for _ in $(seq 1 20); do
      port=$((20000 + RANDOM % 30000))
      if start_server "$port" 2>>"$state/start.log"; then
        printf 'port=%s\npassword=%s\n' "$port" "$password" >"$state/conn"
        chmod 644 "$state/conn"
        exit 0
      fi
    done
    echo "pgserver.sh: the server did not start (see $state/server.log)" >&2
    exit 1
    ;;
  restart)
    port=$(sed -n 's/^port=//p' "$state/conn")
    if as_owner "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
      as_owner "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    fi
    start_server "$port"
    ;;
  halt)
    as_owner "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    ;;
  stop)
    if [ -d "$data" ]; then
      as_owner "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$state"
    ;;
  *)
    echo "usage: pgserver.sh start|restart|halt|stop STATE" >&2
    exit 2
    ;;
esac
