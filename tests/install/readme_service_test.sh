#!/usr/bin/env bash
# The README's service steps, run as written: the lines of its block marked <!-- service-steps --> install the
# build under /usr/local, write the settings file it gives and start the two units; a user then logs in through
# the front, and a device gets an enrollment package's file through the self-service portal's account. The block
# marked <!-- upgrade-steps --> then installs again and restarts quillon, and the login works again. The machine
# has no systemd as init: a stand-in systemctl (stand-ins/, first on PATH) runs each unit's ExecStart as systemd
# would, as its user with its umask and environment. Everything runs in namespaces of its own: a loopback of its
# own, a copy of /etc, and empty /run, /var/lib, /var/log and /usr/local, so the host is left as it was.
#   readme_service_test.sh <build folder> <source folder> <work folder>
set -uo pipefail
build=$1
source_dir=$2
work=$3

if [ -z "${QUILLON_README_SANDBOX:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIPPED: the steps run as root"; exit 77; }
  for tool in haproxy curl python3 systemd-sysusers systemd-tmpfiles dpkg-query unshare ip runuser; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
  unshare --mount --net --pid --fork --mount-proc true 2>/dev/null ||
    { echo "SKIPPED: no mount, network and pid namespaces here"; exit 77; }
  rm -rf "$work"
  mkdir -p "$work"
  # The namespace's first process ending ends every process in it: no unit outlives the test.
  exec unshare --mount --net --pid --fork --mount-proc env QUILLON_README_SANDBOX=1 bash "$0" "$@"
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# show_logs: what the steps and the units said.
show_logs() {
  for log in "$work/steps.out" "$work/upgrade.out" "$work"/systemd/*.journal; do
    [ -f "$log" ] && { echo "== $log" >&2; tail -40 "$log" >&2; }
  done
}
# steps_of <marker>: the lines of the README's fenced block after the line <!-- marker -->.
steps_of() {
  awk -v marker="<!-- $1 -->" '$0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source_dir/README.md"
}
# logs_in: the sample admin logs in through the front within 20 s.
logs_in() {
  local body
  for _ in $(seq 1 100); do
    body=$(curl -sS --max-time 2 --data "action=userLogin&username=admin&password=$sample_password" \
      http://127.0.0.1:8080/cgi-bin/tbvwc 2>&1)
    grep -q '"USER_ID" : "1"' <<<"$body" && return 0
    sleep 0.2
  done
  echo "$body" >"$work/login.out"
  return 1
}

journal="$work/systemd/quillon.service.journal"
# journal_shows <line> <pattern>: quillon's journal after that line shows the pattern within 10 s (quillon tells
# the front in the background).
journal_shows() {
  for _ in $(seq 1 100); do
    tail -n "+$(($1 + 1))" "$journal" | grep -q "$2" && return 0
    sleep 0.1
  done
  return 1
}

set -e
ip link set lo up
cp -a /etc "$work/etc"
# The steps are a first install's: a host where quillon is installed keeps its settings folder, the copy has none.
rm -rf "$work/etc/quillon"
mount --bind "$work/etc" /etc
cp /var/lib/dpkg/status "$work/dpkg-status"
for folder in /run /var/lib /var/log /usr/local; do
  mount -t tmpfs -o mode=0755 tmpfs "$folder"
done
mkdir -p /var/lib/dpkg && cp "$work/dpkg-status" /var/lib/dpkg/status
mkdir -p "$work/checkout/build"
ln -s "$build" "$work/checkout/build/normal"
export PATH="$source_dir/tests/install/stand-ins:/usr/local/sbin:/usr/local/bin:$PATH" SYSTEMCTL_STANDIN_STATE="$work/systemd"
# The boot: the units as they were before the install (HAProxy's without quillon's drop-in).
systemctl daemon-reload
set +e

steps_of service-steps >"$work/steps.sh"
steps_of upgrade-steps >"$work/upgrade.sh"
[ -s "$work/steps.sh" ] || { echo "FAIL: the README has no block after <!-- service-steps -->" >&2; exit 1; }
[ -s "$work/upgrade.sh" ] || fail "the README has no block after <!-- upgrade-steps -->"

# A password typed where a step might ask for one, which is no account's: the portal's must come from the steps.
typed_password="typed-$RANDOM-pw"
(cd "$work/checkout" && bash -ex "$work/steps.sh" < <(yes "$typed_password")) >"$work/steps.out" 2>&1 ||
  { show_logs; echo "FAIL: a service step failed" >&2; exit 1; }

sample_password=$(sed -n 's/^ORVOAUT_SAMPLE_PASSWORD=//p' /etc/quillon/quillon.env 2>/dev/null)
[ -n "$sample_password" ] || fail "the steps leave no sample accounts' password in /etc/quillon/quillon.env"
logs_in || fail "no login through the front after the service steps: $(cat "$work/login.out")"
# A device follows a sample enrollment package's QR link: quillon fetches the file logged in as the portal's
# account.
curl -sS --max-time 10 -D "$work/portal.head" -o "$work/portal.out" -A "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5)" \
  'http://127.0.0.1:8080/cgi-bin/tbvwc/?action=getPackageDataQRMDM&packageID=501' 2>"$work/portal.err"
length=$(sed -n 's/^content-length: *\([0-9]*\).*/\1/Ip' "$work/portal.head")
grep -qi '^content-type: *application/x-apple-aspen-config' "$work/portal.head" && [ -n "$length" ] &&
  [ "$length" = "$(stat -c %s "$work/portal.out")" ] ||
  fail "the portal's download through the front: $(cat "$work/portal.err") $(head -c 300 "$work/portal.out")"

pid=$(cat "$work/systemd/quillon.service.pid")
uid=$(id -u quillon)
[ "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")" = "$uid" ] || fail "quillon does not run as its user"
[ "$(awk '/^Umask:/ { print $2 }' "/proc/$pid/status")" = 0077 ] || fail "quillon does not run with umask 0077"
journal_shows 0 "The front \(already verifies\|was reloaded\)" || fail "the journal shows no front that took quillon's certificate"
# The portal account's password decrypts under the key file the steps made.
for error in "SSPUserData" "option is not set" "Decryption"; do
  grep -q "$error" "$journal" && fail "the journal reports: $(grep "$error" "$journal")"
done
grep -q '^SSPUserData=[0-9A-F]\+$' /etc/quillon/quillon.conf || fail "no protected portal password in the settings file"
[ "$(stat -c '%a %U' /etc/quillon/quillon.key)" = "600 quillon" ] ||
  fail "key file: $(stat -c '%a %U' /etc/quillon/quillon.key)"
# A later password is protected as the key's owner, as the README says; root is told so.
root_said=$(echo later | quillon-protect 2>&1)
grep -q "belongs to quillon: run quillon-protect as that user" <<<"$root_said" || fail "root's quillon-protect: $root_said"
echo later | runuser -u quillon -- quillon-protect >/dev/null 2>"$work/protect.out" ||
  fail "quillon-protect as quillon: $(cat "$work/protect.out")"

# Old trace files go at the daily clean; the application folder's files stay whatever their age.
touch -d '40 days ago' /var/log/quillon/quillon_old.log /var/lib/CorvaneLab/Quillon/fastcgi-cert.pem
touch /var/log/quillon/quillon_new.log
systemd-tmpfiles --clean quillon.conf
[ ! -e /var/log/quillon/quillon_old.log ] || fail "the clean left a trace file of 40 days"
[ -e /var/log/quillon/quillon_new.log ] || fail "the clean removed a new trace file"
[ -e /var/lib/CorvaneLab/Quillon/fastcgi-cert.pem ] || fail "the clean removed quillon's certificate"
[ -d /var/lib/CorvaneLab/Quillon/SidStorage ] || fail "the clean removed the session storage"

# A key file left root's (made after the tmpfiles run) is named in the journal; the upgrade's run gives it back.
chown root:root /etc/quillon/quillon.key
before=$(wc -l <"$journal")
systemctl restart quillon
journal_shows "$before" "Decryption of registry userpass failed; error: <Permission denied>. The key file /etc/quillon/quillon.key must be" ||
  fail "the journal does not report a key file quillon cannot read"

# The upgrade: the front takes the restarted quillon's new certificate through its master socket.
if [ -s "$work/upgrade.sh" ]; then
  before=$(wc -l <"$journal")
  (cd "$work/checkout" && bash -ex "$work/upgrade.sh" </dev/null) >"$work/upgrade.out" 2>&1 ||
    fail "an upgrade step failed"
  [ "$(cat "$work/systemd/quillon.service.pid")" != "$pid" ] || fail "the upgrade steps did not restart quillon"
  logs_in || fail "no login through the front after the upgrade steps: $(cat "$work/login.out")"
  journal_shows "$before" "The front was reloaded" || fail "the front was not reloaded for the upgraded quillon"
  tail -n "+$((before + 1))" "$journal" | grep -q "Decryption" && fail "the upgrade steps leave the key file unreadable"
fi

if [ "$failures" -ne 0 ]; then
  show_logs
  exit 1
fi
echo "PASS"
