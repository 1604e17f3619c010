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
port=$(free_port)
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
wait_listening "$port" "$work/vsftpd.out" vsftpd
pty_pair
setup() {
  printf 'workdir=%s\r\nftptls=yes\r\ntlscafile=%s\r\n' "$work/pc" "$work/cert.pem"
}
pub=$work/root/pub

relay() {  # $1 passive (1) or active (0), $2 RECV or SEND
  ask "FTP,OPEN,127.0.0.1,anonymous,guest,$1,$port"
  ask "FTP,CWD,pub"
  if [ "$2" = RECV ]; then
    timed "$pub/big.bin" "" "$work/pc/got.bin" ask "FTP,RECV,got.bin,big.bin"
  else
    timed "$pub/big.bin" "$work/pc/up.bin" "$pub/stored.bin" ask "FTP,FSEND,up.bin,stored.bin"
  fi
  ask "FTP,CLOSE"
}

# curl's own active mode stalls with TLS (curl 7.88: after it accepts vsftpd's data
# connection it fails to name the peer, "sa_addr inet_ntop() failed", and waits), so its
# passive transfers are the baseline for both of the relay's modes.
tls=(--ssl-reqd --cacert "$work/cert.pem" --disable-epsv)
curl_fetch() {
  curl -sS "${tls[@]}" -o "$work/curl.bin" "ftp://anonymous:guest@127.0.0.1:$port/pub/big.bin"
  fsync_file "$work/curl.bin"
}
curl_run() {  # $1 passive (1) or active (0): not used, see above; $2 RECV or SEND
  if [ "$2" = RECV ]; then
    timed "$pub/big.bin" "" "$work/curl.bin" curl_fetch
  else
    timed "$pub/big.bin" "" "$pub/curl-up.bin" \
      curl -sS "${tls[@]}" -T "$pub/big.bin" "ftp://anonymous:guest@127.0.0.1:$port/pub/curl-up.bin"
  fi
}

line_shrunk "$(setup)"
ftp_table FTPS
echo
echo "MiB/s as min/median/max; ratio = relay's median speed / curl's median speed (curl's fetch"
echo "includes an fsync of its file). The relay's time includes its command packet and reply over"
echo "the serial line. Target: at least 0.80 each way."
