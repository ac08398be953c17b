#!/usr/bin/env bash
# Starts and stops ippeveprinter printers and private CUPS schedulers on
# loopback for the tests, which run under Wine and call it as a Unix program;
# answers come back as files, since Wine gives its caller no exit code.
#
#   ippfixture.sh start DIR NAME [--job-seconds N] [--job-state REASON] [--tls self|ca] [ippeveprinter options]
#       Starts a private D-Bus daemon for DIR (once), then printer NAME on a
#       free port. Writes DIR/NAME.port once it accepts connections, or
#       DIR/NAME.failed with the reason. The job options make a job command
#       that takes N seconds (default 0) and raises REASON while it runs.
#       --tls gives the printer a certificate for "localhost" (it serves TLS
#       and plain HTTP on the same port): self-signed, or issued by a test
#       root made once for DIR (DIR/ca.der, its key deleted with DIR). The
#       certificate's SHA-256 fingerprint goes to DIR/NAME.sha256.
#   ippfixture.sh start DIR NAME --cups
#       Starts a CUPS scheduler of its own (cupsd -f with its own
#       configuration and folders in DIR/NAME.cups; nothing of the system's
#       instance is used) on a free loopback port, with three queues whose
#       device is a file, DIR/NAME.cups/out/QUEUE:
#         ember   its PPD (an invented one) gives the device id
#                 MFG:Vellumoro;MDL:Cinder 2;CMD:VTXT; and takes text; two
#                 markers whose levels are out of range (250, -7)
#         raw     a raw queue: no PPD, no device id
#         closed  does not accept jobs (as after cupsreject)
#       Writes DIR/NAME.port or DIR/NAME.failed as for a printer. It runs as
#       the caller; started by root it runs its filters as "lp", so the
#       folders above DIR must let others pass (run makes its DIR so).
#   ippfixture.sh stop DIR [NAME]
#       Stops printer NAME (default: everything started for DIR, the D-Bus
#       daemon last), by process id; writes DIR/NAME.stopped (DIR/stopped).
#   ippfixture.sh purge DIR
#       Stops everything started for DIR, then removes DIR.
#   ippfixture.sh pause DIR NAME | resume DIR NAME
#       Stops or continues the printer's process (SIGSTOP / SIGCONT); writes
#       DIR/NAME.paused or DIR/NAME.resumed.
#   ippfixture.sh run [--in PARENT] -- COMMAND...
#       Makes a fresh DIR in PARENT (made if missing; default the temp
#       folder), runs COMMAND with KQ_IPP_FIXTURE_DIR=DIR, then stops
#       everything started for DIR and the folders in it, whatever became of
#       COMMAND.
set -u

die() { echo "$*" >"$dir/$name.failed.tmp"; mv "$dir/$name.failed.tmp" "$dir/$name.failed"; exit 1; }

# A process that has ended, even if nobody has reaped it yet.
gone() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Za-z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# Ends a process and waits (at most 5 s) before killing it hard. With a
# marker, only a process whose command line holds it: a pid written long ago
# may name someone else's process by now.
end_process() {
  pid=$1
  case "$pid" in ""|*[!0-9]*) return 0 ;; esac
  gone "$pid" && return 0
  if [ -n "${2:-}" ]; then
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$2" || return 0
  fi
  kill "$pid" 2>/dev/null
  kill -CONT "$pid" 2>/dev/null  # a paused printer takes the TERM only once it runs
  for _ in $(seq 250); do gone "$pid" && return 0; sleep 0.02; done
  kill -9 "$pid" 2>/dev/null
}

# Whether every folder from / down to $1 lets others pass (o+x).
others_pass() {
  local d
  d=$(cd "$1" 2>/dev/null && pwd -P) || return 1
  while :; do
    case "$(stat -c %A "$d" 2>/dev/null)" in ?????????[xt]) ;; *) return 1 ;; esac
    [ "$d" = / ] && return 0
    d=$(dirname "$d")
  done
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_bus() {
  [ -f "$dir/dbus.pid" ] && return 0
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile --print-pid=1 \
    >"$dir/dbus.out" 2>"$dir/dbus.err" &
  echo $! >"$dir/dbus.pid"
  for _ in $(seq 100); do [ -S "$dir/bus" ] && return 0; sleep 0.05; done
  return 1
}

# Small EC keys: made in milliseconds, and both GnuTLS and SChannel take them.
# Others may pass the folders (see --cups), but not read the keys.
new_key() { (umask 077; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "$@" >>"$dir/openssl.log" 2>&1); }

# Whether both halves (r and s) of CERT's P-256 signature take their full 32
# bytes. Wine 8's chain check joins the halves as they are encoded, so one
# that starts with a zero byte (about 1 signature in 128) fails as a bad
# signature; Windows pads them. The tests' certificates are signed again
# until both are whole.
full_signature() {
  local sig len r rest s half
  sig=$(openssl x509 -in "$1" -noout -text 2>/dev/null | sed -n '/Signature Value/,$p' | tail -n +2 | tr -d ' :\n')
  [ "${sig:0:2}" = 30 ] && [ "${sig:4:2}" = 02 ] || return 1
  len=$((16#${sig:6:2})); r=${sig:8:$((len * 2))}; rest=${sig:$((8 + len * 2))}
  [ "${rest:0:2}" = 02 ] || return 1
  s=${rest:4:$((16#${rest:2:2} * 2))}
  for half in "$r" "$s"; do
    half=${half#00}
    [ ${#half} -eq 64 ] || return 1
  done
}

# signed CERT COMMAND...: runs COMMAND, which writes the certificate CERT,
# until its signature is whole (see above).
signed() {
  local cert=$1
  shift
  for _ in $(seq 20); do
    "$@" || return 1
    full_signature "$cert" && return 0
  done
  return 1
}

make_root() {
  [ -f "$dir/ca.der" ] && return 0
  signed "$dir/ca.crt" new_key -x509 -keyout "$dir/ca.key" -out "$dir/ca.crt" -subj "/CN=Vellumoro Test Root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl x509 -in "$dir/ca.crt" -outform DER -out "$dir/ca.der.tmp" && mv "$dir/ca.der.tmp" "$dir/ca.der"
}

issue_leaf() {
  openssl x509 -req -in "$keys/localhost.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' ')" -days 2 -extfile "$keys/ext" \
    -out "$keys/localhost.crt" >>"$dir/openssl.log" 2>&1
}

# ippeveprinter looks for HOSTNAME.crt and HOSTNAME.key in its -K folder.
make_credentials() {
  keys="$dir/$name.keys"
  mkdir -p "$keys"
  case "$1" in
    self)
      signed "$keys/localhost.crt" new_key -x509 -keyout "$keys/localhost.key" -out "$keys/localhost.crt" -subj "/CN=localhost" \
        -addext subjectAltName=DNS:localhost -addext extendedKeyUsage=serverAuth || return 1 ;;
    ca)
      make_root || return 1
      new_key -keyout "$keys/localhost.key" -out "$keys/localhost.csr" -subj "/CN=localhost" || return 1
      printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$keys/ext"
      signed "$keys/localhost.crt" issue_leaf || return 1 ;;
    *) return 1 ;;
  esac
  fingerprint=$(openssl x509 -in "$keys/localhost.crt" -noout -fingerprint -sha256) || return 1
  echo "${fingerprint#*=}" >"$dir/$name.sha256"
}

# A free port: other test runs share the machine, so one taken meanwhile is
# tried again by the callers.
pick_port() {
  for _ in $(seq 50); do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    listening "$port" || return 0
  done
  return 1
}

# The PPD of the "ember" queue: an invented printer that takes text as it is
# (through the instance's own filter) and names its device id.
write_ppd() {
  cat >"$1" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "CINDER2.PPD"
*Manufacturer: "Vellumoro"
*Product: "(Cinder 2)"
*ModelName: "Vellumoro Cinder 2"
*ShortNickName: "Vellumoro Cinder 2"
*NickName: "Vellumoro Cinder 2"
*PSVersion: "(3010.000) 0"
*1284DeviceID: "MFG:Vellumoro;MDL:Cinder 2;CMD:VTXT;"
*cupsFilter2: "text/plain application/vnd.cups-raw 0 kqpass"
*cupsFilter2: "application/octet-stream application/vnd.cups-raw 0 kqpass"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
PPD
}

write_cups_config() {
  local b=$1 port=$2
  cat >"$b/cups-files.conf" <<EOF
ServerRoot $b/root
ServerBin $b/bin
RequestRoot $b/spool
TempDir $b/spool/tmp
CacheDir $b/cache
StateDir $b/state
ErrorLog $b/log/error_log
AccessLog $b/log/access_log
PageLog $b/log/page_log
FileDevice Yes
SystemGroup $(id -gn)
EOF
  cat >"$b/cupsd.conf" <<EOF
LogLevel info
MaxLogSize 0
Listen 127.0.0.1:$port
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
}

write_queues() {
  local b=$1
  cat >"$b/root/printers.conf" <<EOF
<Printer ember>
Info Cinder by its PPD
Location Loopback, desk 2
DeviceURI file://$b/out/ember
State Idle
Accepting Yes
Shared No
Attribute marker-colors \#000000,none
Attribute marker-levels 250,-7
Attribute marker-low-levels 10,5
Attribute marker-high-levels 100,90
Attribute marker-names Black Toner,Waste Tank
Attribute marker-types toner,waste-toner
Reason toner-low-report
</Printer>
<Printer raw>
Info Raw queue
DeviceURI file://$b/out/raw
State Idle
Accepting Yes
Shared No
</Printer>
<Printer closed>
Info Rejects jobs
DeviceURI file://$b/out/closed
State Idle
Accepting No
Shared No
</Printer>
EOF
  write_ppd "$b/root/ppd/ember.ppd"
}

cmd_start_cups() {
  local cupsd
  cupsd=$(PATH="$PATH:/usr/sbin:/sbin" command -v cupsd) || die "cupsd is not installed (package cups-daemon)"
  [ -x /usr/lib/cups/daemon/cups-exec ] || die "cups-exec is missing (package cups-daemon)"
  command -v dbus-daemon >/dev/null || die "dbus-daemon is not installed (package dbus-daemon)"
  start_bus || die "D-Bus daemon did not start: $(cat "$dir/dbus.err" 2>/dev/null)"
  local b="$dir/$name.cups"
  rm -rf "$b"
  mkdir -p "$b/root/ppd" "$b/spool/tmp" "$b/cache" "$b/state" "$b/log" "$b/out" "$b/bin/filter" ||
    die "cannot make $b"
  # cupsd starts filters through ServerBin/daemon/cups-exec; the one filter
  # here copies the document to the device.
  ln -s /usr/lib/cups/daemon "$b/bin/daemon"
  cat >"$b/bin/filter/kqpass" <<'FILTER'
#!/bin/sh
# job user title copies options [file]: the document, unchanged
if [ $# -ge 6 ]; then exec cat "$6"; fi
exec cat
FILTER
  chmod 755 "$b/bin/filter/kqpass"
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=lp --regid=lp --clear-groups test -x "$b/bin/filter/kqpass" 2>/dev/null ||
      die "cupsd started by root runs its filters as lp, which cannot reach $b (let others pass the folders above it)"
  fi
  for _ in $(seq 20); do
    pick_port || break
    write_cups_config "$b" "$port"
    write_queues "$b"
    : >"$b/log/error_log"
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
      "$cupsd" -f -c "$b/cupsd.conf" -s "$b/cups-files.conf" >"$dir/$name.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/$name.pid"
    for _ in $(seq 200); do
      if listening "$port"; then
        echo "$port" >"$dir/$name.port.tmp"
        mv "$dir/$name.port.tmp" "$dir/$name.port"
        exit 0
      fi
      gone "$pid" && break
      sleep 0.05
    done
    end_process "$pid"
    rm -f "$dir/$name.pid"
    grep -q "Address already in use" "$b/log/error_log" "$dir/$name.log" 2>/dev/null || break
  done
  die "cupsd did not start: $(grep -h '^E' "$b/log/error_log" 2>/dev/null | head -n 3) $(head -n 3 "$dir/$name.log" 2>/dev/null)"
}

cmd_start() {
  if [ "${1:-}" = "--cups" ]; then cmd_start_cups; fi
  job_seconds=0
  job_state=""
  tls=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --job-seconds) job_seconds=$2; shift 2 ;;
      --job-state) job_state=$2; shift 2 ;;
      --tls) tls=$2; shift 2 ;;
      *) break ;;
    esac
  done
  case "$job_seconds" in *[!0-9]*|"") die "bad --job-seconds" ;; esac
  case "$job_state" in *[!a-z0-9-]*) die "bad --job-state" ;; esac
  case "$tls" in ""|self|ca) ;; *) die "bad --tls (self or ca)" ;; esac
  command -v ippeveprinter >/dev/null || die "ippeveprinter is not installed (package cups-ipp-utils)"
  command -v dbus-daemon >/dev/null || die "dbus-daemon is not installed (package dbus-daemon)"
  start_bus || die "D-Bus daemon did not start: $(cat "$dir/dbus.err" 2>/dev/null)"
  keys_option=()
  if [ -n "$tls" ]; then
    command -v openssl >/dev/null || die "openssl is not installed (package openssl)"
    make_credentials "$tls" || die "no certificate: $(tail -n 3 "$dir/openssl.log" 2>/dev/null)"
    keys_option=(-K "$dir/$name.keys")
  fi

  mkdir -p "$dir/$name.spool"
  job="$dir/$name.job"
  {
    echo '#!/bin/sh'
    [ -n "$job_state" ] && echo "echo 'STATE: +$job_state' >&2"
    echo "sleep $job_seconds"
    [ -n "$job_state" ] && echo "echo 'STATE: -$job_state' >&2"
    echo 'exit 0'
  } >"$job"
  chmod +x "$job"

  # Other test runs share the machine: a port taken meanwhile is tried again.
  for _ in $(seq 20); do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    listening "$port" && continue
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
      ippeveprinter -r off -n localhost -p "$port" -d "$dir/$name.spool" -c "$job" "${keys_option[@]}" "$@" "$name" \
      >"$dir/$name.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/$name.pid"
    for _ in $(seq 100); do
      if listening "$port"; then
        echo "$port" >"$dir/$name.port.tmp"
        mv "$dir/$name.port.tmp" "$dir/$name.port"
        exit 0
      fi
      gone "$pid" && break
      sleep 0.05
    done
    end_process "$pid"
    rm -f "$dir/$name.pid"
    grep -q "Address already in use" "$dir/$name.log" 2>/dev/null || break
  done
  die "ippeveprinter did not start: $(head -n 4 "$dir/$name.log" 2>/dev/null)"
}

cmd_stop() {
  if [ -n "$name" ]; then
    [ -f "$dir/$name.pid" ] && end_process "$(cat "$dir/$name.pid")" "$dir/"
    rm -f "$dir/$name.pid" "$dir/$name.port"
    touch "$dir/$name.stopped"
    return 0
  fi
  for f in "$dir"/*.pid; do
    [ -f "$f" ] || continue
    [ "$f" = "$dir/dbus.pid" ] && continue
    pid=$(cat "$f")
    end_process "$pid" "$dir/"
    rm -f "$f"
  done
  [ -f "$dir/dbus.pid" ] && end_process "$(cat "$dir/dbus.pid")" "$dir/"
  rm -f "$dir/dbus.pid"
  touch "$dir/stopped"
}

cmd_signal() {
  pid=$(cat "$dir/$name.pid" 2>/dev/null)
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$dir/"; then
    kill "-$1" "$pid" 2>/dev/null
  fi
  touch "$dir/$name.$2"
}

verb=${1:-}
[ $# -gt 0 ] && shift
case "$verb" in
  run)
    parent=${TMPDIR:-/tmp}
    if [ "${1:-}" = "--in" ]; then parent=$2; shift 2; mkdir -p "$parent" || exit 2; fi
    # A scheduler started by root runs its filters as lp, which must pass
    # every folder above its own: a checkout in a private folder (a home, a
    # mktemp -d) is not, so the printers go to /tmp then.
    others_pass "$parent" || parent=/tmp
    [ "${1:-}" = "--" ] && shift
    dir=$(mktemp -d "$parent/kqipp.XXXXXX") || exit 2
    # Others may pass (a scheduler started by root runs its filters as lp), not look.
    chmod 711 "$dir"
    name=""
    child=""
    root=$dir
    finish() {
      [ -n "$child" ] && end_process "$child"
      for dir in "$root"/*/ "$root"; do dir=${dir%/}; [ -d "$dir" ] && cmd_stop; done
      rm -rf "$root"
    }
    trap 'finish; exit 143' TERM INT HUP
    KQ_IPP_FIXTURE_DIR=$dir "$@" &
    child=$!
    wait "$child"
    rc=$?
    child=""
    finish
    exit $rc
    ;;
  start|stop|pause|resume|purge)
    dir=${1:-}
    name=${2:-}
    [ -n "$dir" ] && [ -d "$dir" ] || { echo "no such folder: $dir" >&2; exit 2; }
    case "$name" in */*|.*) echo "bad name: $name" >&2; exit 2 ;; esac
    shift 2 2>/dev/null || shift $#
    case "$verb" in
      start) [ -n "$name" ] || exit 2; cmd_start "$@" ;;
      stop) cmd_stop ;;
      purge) name=""; cmd_stop; rm -rf "$dir" ;;
      pause) cmd_signal STOP paused ;;
      resume) cmd_signal CONT resumed ;;
    esac
    ;;
  *)
    echo "usage: $0 start|stop|pause|resume DIR [NAME] ... | run -- COMMAND..." >&2
    exit 2
    ;;
esac
