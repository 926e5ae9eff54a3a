#!/usr/bin/env bash
# A throwaway PgBouncer in front of a test cluster (pg-cluster.sh), listening only on a Unix
# socket in its own directory.
#   pgbouncer.sh start DIR CLUSTER MODE   MODE: session, transaction or statement
#   pgbouncer.sh stop DIR
# DIR/bouncer.env then holds BOUNCER_HOST (the socket directory) and BOUNCER_PORT. Clients log
# in as the cluster's user with its password (from the cluster's libpq password file).
# PgBouncer refuses to run as root: under root it runs as the cluster's server user.
set -euo pipefail

action="${1:-}"
dir="${2:-}"
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: $0 start DIR CLUSTER MODE | stop DIR" >&2; exit 2; }
command -v pgbouncer >/dev/null || { echo "$0: pgbouncer is not installed" >&2; exit 1; }

stop() {
    if [ -f "$dir/pgbouncer.pid" ]; then
        kill "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || true
        for _ in $(seq 50); do
            [ -f "$dir/pgbouncer.pid" ] && kill -0 "$(cat "$dir/pgbouncer.pid")" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$dir"
}

case "$action" in
stop) stop ;;
start)
    cluster="${3:?CLUSTER}"
    mode="${4:?MODE}"
    stop
    # shellcheck disable=SC1091
    . "$cluster/cluster.env"
    mkdir -p "$dir"
    owner=$(stat -c %U "$cluster/data")
    as_owner=()
    [ "$(id -u)" -eq 0 ] && as_owner=(runuser -u "$owner" --)
    printf '"%s" "%s"\n' "$FIRMA_PG_USER" "$FIRMA_PG_PASSWORD" >"$dir/users.txt"
    cat >"$dir/pgbouncer.ini" <<INI
[databases]
* = host=$FIRMA_PG_HOST port=$FIRMA_PG_PORT
[pgbouncer]
listen_addr =
unix_socket_dir = $dir
listen_port = 6432
auth_type = scram-sha-256
auth_file = $dir/users.txt
pool_mode = $mode
default_pool_size = 4
max_client_conn = 100
ignore_startup_parameters = extra_float_digits
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
    chmod 0700 "$dir"
    chmod 0600 "$dir/users.txt" "$dir/pgbouncer.ini"
    [ "$(id -u)" -eq 0 ] && chown -R "$owner" "$dir"
    "${as_owner[@]}" pgbouncer -d "$dir/pgbouncer.ini" || { cat "$dir/pgbouncer.log" >&2; exit 1; }
    for _ in $(seq 50); do
        [ -S "$dir/.s.PGSQL.6432" ] && break
        sleep 0.1
    done
    [ -S "$dir/.s.PGSQL.6432" ] || { cat "$dir/pgbouncer.log" >&2; exit 1; }
    chmod 0755 "$dir"
    printf 'BOUNCER_HOST=%s\nBOUNCER_PORT=6432\n' "$dir" >"$dir/bouncer.env"
    ;;
*) echo "usage: $0 start DIR CLUSTER MODE | stop DIR" >&2; exit 2 ;;
esac
