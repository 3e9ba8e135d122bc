# PostgreSQL servers of our own for the tests and the benchmark, sourced by
# scripts/test.sh and bench/catalog_bench.sh.
#
# Each server lives in a private temporary folder, listens on 127.0.0.1 at a
# free port, and asks for SCRAM-SHA-256 passwords. initdb refuses to run as
# root, so under root the server runs as the unprivileged "postgres" user
# that Debian's package creates.

gs_pg_bindir() {
  local dir
  for dir in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "PostgreSQL's server programs are not installed (package postgresql)" >&2
  return 1
}

# Runs a command as the server's owner.
gs_pg_as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A test CA, a server certificate for "localhost" signed by it, and a second
# CA that signed nothing of ours. gs_pg_make_certs DIR
gs_pg_make_certs() {
  local dir=$1
  mkdir -p "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 3 -subj "/CN=Grooveseek Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -x509 "${ec[@]}" -keyout "$dir/other-ca.key" -out "$dir/other-ca.crt" -days 3 \
    -subj "/CN=Grooveseek Unrelated CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.crt" -days 3 -extfile "$dir/server.ext" 2>/dev/null
}

# Starts one server and prints its port.
#   gs_pg_start DIR USER PASSWORD [CERT KEY]
# With CERT and KEY the server speaks TLS and refuses plain TCP connections.
gs_pg_start() {
  local dir=$1 user=$2 password=$3 cert=${4:-} key=${5:-}
  local bin
  bin=$(gs_pg_bindir) || return 1
  mkdir -p "$dir"
  chmod 700 "$dir"
  printf '%s\n' "$password" >"$dir/pwfile"
  if [ -n "$cert" ]; then
    cp "$cert" "$dir/server.crt"
    cp "$key" "$dir/server.key"
    chmod 600 "$dir/server.key"
  fi
  [ "$(id -u)" = 0 ] && chown -R postgres: "$dir"
  gs_pg_as_owner "$bin/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pwfile" --auth=scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  rm -f "$dir/pwfile"
  local hba="host all all 127.0.0.1/32 scram-sha-256"
  local ssl_settings=""
  if [ -n "$cert" ]; then
    hba="hostssl all all 127.0.0.1/32 scram-sha-256"
    ssl_settings="ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'"
  fi
  gs_pg_as_owner bash -c "printf 'local all all scram-sha-256\n%s\n' '$hba' >'$dir/data/pg_hba.conf'"
  gs_pg_as_owner bash -c "cat >>'$dir/data/postgresql.conf'" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
$ssl_settings
CONF
  local attempt port
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if gs_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "-p $port" start \
      >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
  done
  cat "$dir/server.log" >&2
  return 1
}

gs_pg_stop() {
  local dir=$1 bin
  bin=$(gs_pg_bindir) || return 0
  [ -d "$dir/data" ] && gs_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
}

# Runs psql against one of our servers: gs_pg_psql PORT USER PASSWORD DB [psql args...]
gs_pg_psql() {
  local port=$1 user=$2 password=$3 db=$4
  shift 4
  local bin
  bin=$(gs_pg_bindir) || return 1
  PGPASSWORD=$password PGSSLMODE=${PGSSLMODE:-disable} "$bin/psql" -X -q -v ON_ERROR_STOP=1 \
    -h 127.0.0.1 -p "$port" -U "$user" -d "$db" "$@"
}
