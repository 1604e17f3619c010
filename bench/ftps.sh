#!/usr/bin/env bash
# FTPS relay throughput (ftptls=yes): a file fetched and stored through the relay (the terminal
# simulator sends FTP,RECV and FTP,FSEND over a pseudo-terminal pair) against vsftpd on
# loopback with TLS forced and session reuse required, passive and active, beside
# `curl --ssl-reqd` moving the same file to and from the same server in the same run.
#   bench/ftps.sh [BUILD_DIR] [SIZE_BYTES] [RUNS]
# Figures as in bench/ftp.sh: slowest/median/fastest of RUNS runs (default 5) in MiB/s, the
# ratio of the medians (relay speed / curl speed), the fixed waits of the command exchange
# shrunk (no reply pause, 1 ms of silence ends a packet) so that the relay's own cost shows.
# curl runs in passive mode for both tables (see curl_run). Needs vsftpd and openssl; run as root (vsftpd's anonymous log-in drops to user ftp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
. "$top/bench/optimised_build.sh"
size=${2:-134217728}
runs=${3:-5}
. "$top/bench/lib.sh"
bench_start ftpsbench
mkdir -p "$work/root/pub" "$work/empty" "$work/pc"
chmod 0777 "$work/root/pub"
head -c "$size" /dev/urandom > "$work/root/pub/big.bin"
chmod 0644 "$work/root/pub/big.bin"
chmod 0555 "$work/root" "$work/empty"

# A certificate for 127.0.0.1 that is its own CA: the relay and curl both trust only it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
anon_root=$work/root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$work/empty
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" > "$work/vsftpd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
pty_pair
setup() {
  printf 'workdir=%s\r\nftptls=yes\r\ntlscafile=%s\r\n' "$work/pc" "$work/cert.pem"
}
pub=$work/root/pub

relay() {  # $1 passive (1) or active (0), $2 RECV or SEND
  ask "FTP,OPEN,127.0.0.1,anonymous,guest,$1,$port"
  ask "FTP,CWD,pub"
  local t0 took
  if [ "$2" = RECV ]; then
    t0=$(now)
    ask "FTP,RECV,got.bin,big.bin"
    took=$(since "$t0")
    cmp "$work/pc/got.bin" "$pub/big.bin"
    rm -f "$work/pc/got.bin"
  else
    cp "$pub/big.bin" "$work/pc/up.bin"
    t0=$(now)
    ask "FTP,FSEND,up.bin,stored.bin"
    took=$(since "$t0")
    cmp "$pub/stored.bin" "$pub/big.bin"
    rm -f "$pub/stored.bin" "$work/pc/up.bin"
  fi
  ask "FTP,CLOSE"
  echo "$took"
}

# curl's own active mode stalls with TLS (curl 7.88: after it accepts vsftpd's data
# connection it fails to name the peer, "sa_addr inet_ntop() failed", and waits), so its
# passive transfers are the baseline for both of the relay's modes.
curl_run() {  # $1 passive (1) or active (0): not used, see above; $2 RECV or SEND
  local mode=(--disable-epsv)
  local tls=(--ssl-reqd --cacert "$work/cert.pem")
  local t0 took; t0=$(now)
  if [ "$2" = RECV ]; then
    curl -sS "${tls[@]}" "${mode[@]}" -o "$work/curl.bin" \
      "ftp://anonymous:guest@127.0.0.1:$port/pub/big.bin"
    python3 -c 'import os, sys; os.fsync(os.open(sys.argv[1], os.O_RDONLY))' "$work/curl.bin"
    took=$(since "$t0")
    cmp "$work/curl.bin" "$pub/big.bin"; rm -f "$work/curl.bin"
  else
    curl -sS "${tls[@]}" "${mode[@]}" -T "$pub/big.bin" \
      "ftp://anonymous:guest@127.0.0.1:$port/pub/curl-up.bin"
    took=$(since "$t0")
    cmp "$pub/curl-up.bin" "$pub/big.bin"; rm -f "$pub/curl-up.bin"
  fi
  echo "$took"
}

spread() {
  local sorted; read -r -a sorted <<< "$(printf '%s\n' "$@" | sort -g | tr '\n' ' ')"
  printf '%s/%s/%s' "$(rate "${sorted[-1]}")" "$(rate "$(median "$@")")" "$(rate "${sorted[0]}")"
}

gap=2
start_dockrun 1 "call.reply_pause=0" "$(setup)"
printf '%-26s %24s %24s %7s\n' "$((size / 1048576)) MiB, FTPS" "dockrun MiB/s" "curl MiB/s" "ratio"
for mode in 1 0; do
  for dir in RECV SEND; do
    label="$([ $mode = 1 ] && echo passive || echo active) $([ $dir = RECV ] && echo fetch || echo store)"
    ds=() cs=()
    for _ in $(seq "$runs"); do
      ds+=("$(relay "$mode" "$dir")"); cs+=("$(curl_run "$mode" "$dir")")
    done
    d=$(median "${ds[@]}"); c=$(median "${cs[@]}")
    printf '%-26s %24s %24s %7s\n' "$label" "$(spread "${ds[@]}")" "$(spread "${cs[@]}")" \
      "$(awk -v a="$d" -v b="$c" 'BEGIN { printf "%.2f", b / a }')"
  done
done
echo
echo "MiB/s as min/median/max; ratio = relay's median speed / curl's median speed (curl's fetch"
echo "includes an fsync of its file). The relay's time includes its command packet and reply over"
echo "the serial line. Target: at least 0.80 each way."
