#!/bin/bash
# The tests' private PostgreSQL server: one cluster per build tree, listening
# on 127.0.0.1 only, on the first free port from 55432. The cluster lives in
# /tmp (named after the state folder), where the server's own user can reach
# it wherever the build tree is. Role "kdr" (password "kdrpass", password authentication over TCP)
# owns database "kdrtest". The port goes to STATE/pg.port, which the tests
# read (tests/harness/odbc_env.h); no pg.port means no server.
#
#   postgres.sh STATE start    starts it unless it runs (does nothing when
#                              PostgreSQL is not installed)
#   postgres.sh STATE stop
set -uo pipefail

state=$1
action=$2
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
pg="/tmp/kdr-pg-$(printf '%s' "$(cd "$state" 2>/dev/null && pwd || echo "$state")" | md5sum | cut -c1-12)"
data="$pg/data"
sock="$pg/sock"

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

running() {
    [ -f "$state/pg.port" ] && as_postgres "$pgbin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

start() {
    [ -n "$pgbin" ] && [ -x "$pgbin/pg_ctl" ] || return 0
    running && return 0
    rm -f "$state/pg.port"
    mkdir -p "$pg" "$sock"
    if [ ! -f "$data/PG_VERSION" ]; then
        rm -rf "$data"
        mkdir -p "$data"
        [ "$(id -u)" -eq 0 ] && chown -R postgres: "$pg"
        as_postgres "$pgbin/initdb" -D "$data" -U postgres -E UTF8 --auth-local=trust \
            --auth-host=scram-sha-256 >"$pg/initdb.log" 2>&1 || { echo "postgres.sh: initdb failed" >&2; return 1; }
    fi
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$pg"
    local port=55432
    while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    as_postgres "$pgbin/pg_ctl" -D "$data" -l "$pg/server.log" -w -t 60 \
        -o "-p $port -k $sock -c listen_addresses=127.0.0.1" start >/dev/null 2>&1 </dev/null ||
        { echo "postgres.sh: the server did not start (see $pg/server.log)" >&2; return 1; }
    if [ ! -f "$pg/.kdr-ready" ]; then
        as_postgres "$pgbin/psql" -q -h "$sock" -p "$port" -U postgres -d postgres \
            -c "CREATE ROLE kdr LOGIN PASSWORD 'kdrpass'" -c "CREATE DATABASE kdrtest OWNER kdr" \
            >/dev/null 2>&1 </dev/null || { echo "postgres.sh: could not create role and database" >&2; return 1; }
        touch "$pg/.kdr-ready"
    fi
    echo "$port" >"$state/pg.port"
}

stop() {
    [ -n "$pgbin" ] && [ -f "$data/PG_VERSION" ] || return 0
    as_postgres "$pgbin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 </dev/null || true
    rm -f "$state/pg.port"
}

case "$action" in
start) start ;;
stop) stop ;;
*) echo "usage: postgres.sh STATE start|stop" >&2; exit 2 ;;
esac
