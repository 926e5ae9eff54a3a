#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and benchmarks, listening only on a Unix socket
# in its own directory.
#   pg-cluster.sh start DIR [--durable]   initdb and start; DIR is made afresh
#   pg-cluster.sh stop DIR                 stop the server and remove DIR
#   pg-cluster.sh up DIR [--durable]      start the cluster kept in DIR (made when missing)
#   pg-cluster.sh down DIR                 stop it, keeping DIR for the next "up"
# DIR/cluster.env then holds FIRMA_PG_HOST (the socket directory), FIRMA_PG_PORT,
# FIRMA_PG_USER, FIRMA_PG_PASSWORD and PGPASSFILE (a libpq password file for that user).
# The server refuses to run as root: under root it runs as the user "firmatest" (made when
# missing; "nobody" when it cannot be made). Without --durable the server skips fsync, as
# tests may (a test never outlives its cluster); benchmarks pass --durable.
set -euo pipefail

action="${1:-}"
dir="${2:-}"
durable="${3:-}"
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|up|down DIR [--durable]" >&2; exit 2; }

bindir="$(pg_config --bindir 2>/dev/null || true)"
if [ ! -x "$bindir/initdb" ]; then
    bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
fi
[ -x "$bindir/initdb" ] || { echo "$0: no initdb found (install postgresql)" >&2; exit 1; }

as_server=()
server_user="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
    server_user=firmatest
    if ! id "$server_user" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$server_user" 2>/dev/null ||
            server_user=nobody
    fi
    as_server=(runuser -u "$server_user" --)
fi

stop() {
    if [ -f "$dir/data/postmaster.pid" ]; then
        "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
}

case "$action" in
stop)
    stop
    ;;
down)
    if [ -f "$dir/data/postmaster.pid" ]; then
        "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    fi
    ;;
up)
    if [ -f "$dir/cluster.env" ] && [ -d "$dir/data" ]; then
        if [ ! -f "$dir/data/postmaster.pid" ]; then
            "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
                start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
        fi
        exit 0
    fi
    exec "$0" start "$dir" "$durable"
    ;;
start)
    stop
    mkdir -p "$dir"
    chmod 0755 "$dir"
    password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    printf '%s\n' "$password" > "$dir/pwfile"
    chown "$server_user" "$dir" "$dir/pwfile"
    chmod 0600 "$dir/pwfile"
    "${as_server[@]}" "$bindir/initdb" -D "$dir/data" -U firma --pwfile="$dir/pwfile" \
        --auth=scram-sha-256 -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$dir/pwfile"
    fsync=off
    [ "$durable" = "--durable" ] && fsync=on
    cat >> "$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
unix_socket_permissions = 0777
port = 5432
max_connections = 300
shared_buffers = 256MB
fsync = $fsync
synchronous_commit = $fsync
full_page_writes = $fsync
log_min_messages = warning
CONF
    "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    printf '%s:5432:*:firma:%s\n' "$dir" "$password" > "$dir/pgpass"
    chmod 0600 "$dir/pgpass"
    touch "$dir/cluster.env"
    chmod 0600 "$dir/cluster.env"
    cat > "$dir/cluster.env" <<ENV
FIRMA_PG_HOST=$dir
FIRMA_PG_PORT=5432
FIRMA_PG_USER=firma
FIRMA_PG_PASSWORD=$password
PGPASSFILE=$dir/pgpass
ENV
    ;;
*)
    echo "usage: $0 start|stop|up|down DIR [--durable]" >&2
    exit 2
    ;;
esac
