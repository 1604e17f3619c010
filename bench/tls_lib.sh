# shellcheck shell=bash
# shellcheck disable=SC2154  # $work is set by bench/lib.sh
# Shared pieces of the TLS benchmarks; sourced after bench/lib.sh and bench_start.
#   make_certs              a test CA ($work/ca.pem) and a certificate for 127.0.0.1 and
#                           localhost signed by it ($work/srv.pem, key $work/srv.key), made
#                           now with the openssl command

make_certs() {
  local key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
  # shellcheck disable=SC2086  # $key is several words
  openssl req -x509 $key -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj '/CN=dockrun bench CA' >/dev/null 2>&1
  # shellcheck disable=SC2086
  openssl req $key -keyout "$work/srv.key" -out "$work/srv.csr" -subj /CN=localhost >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/srv.ext"
  openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -out "$work/srv.pem" -days 2 -extfile "$work/srv.ext" >/dev/null 2>&1
}
