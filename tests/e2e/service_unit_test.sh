#!/usr/bin/env bash
# The installed service: `systemd-analyze verify` accepts the unit, which runs quillon as its own
# system user in a sandbox with a private umask; the install's sysusers.d and tmpfiles.d entries
# make that user, the settings folder it reads and the front's ca-file until quillon writes its own;
# the drop-in for HAProxy's unit makes the master socket the unit names, for that user alone.
#   service_unit_test.sh <build folder> <work folder>
set -uo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in systemd-analyze systemd-sysusers systemd-tmpfiles; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr/local >"$work/install.out" 2>&1 ||
  { echo "FAIL: install: $(cat "$work/install.out")" >&2; exit 1; }
unit="$root/usr/local/lib/systemd/system/quillon.service"
[ -f "$unit" ] || { echo "FAIL: no unit installed" >&2; exit 1; }

# The unit names the installed program; verify it against the program of this install.
front_socket=/run/haproxy-quillon.sock
grep -qx "ExecStart=/usr/local/bin/quillon --InstallPath=/usr/local/share/quillon --FrontAdminSocket=$front_socket --TraceFileName=/var/log/quillon/quillon" \
  "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
sed "s|^ExecStart=/usr/local/bin/quillon|ExecStart=$root/usr/local/bin/quillon|" "$unit" >"$work/quillon.service"
systemd-analyze verify "$work/quillon.service" >"$work/verify.out" 2>&1 || fail "verify: $(cat "$work/verify.out")"
grep -q . "$work/verify.out" && fail "verify warned: $(cat "$work/verify.out")"

for line in User=quillon Group=quillon UMask=0077 NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
            PrivateTmp=yes StateDirectory=CorvaneLab StateDirectoryMode=0700 LogsDirectory=quillon \
            LogsDirectoryMode=0700 EnvironmentFile=-/etc/quillon/quillon.env; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
grep -Eq '^(User|DynamicUser)=root' "$unit" && fail "the unit runs as root"

# HAProxy's unit, with the drop-in beside it, makes that socket for the unit's user at a level that can reload.
dropin="$root/usr/local/lib/systemd/system/haproxy.service.d/quillon.conf"
grep -q "^ExecStart=/usr/sbin/haproxy .* -S $front_socket,mode,600,user,quillon,level,operator\$" "$dropin" ||
  fail "the drop-in for HAProxy does not make $front_socket for quillon: $(grep ExecStart "$dropin" 2>&1)"
if [ -f /lib/systemd/system/haproxy.service ]; then
  mkdir -p "$work/haproxy.service.d"
  cp /lib/systemd/system/haproxy.service "$work/"
  cp "$dropin" "$work/haproxy.service.d/"
  SYSTEMD_LOG_LEVEL=debug systemd-analyze verify "$work/haproxy.service" >"$work/verify-front.out" 2>&1 ||
    fail "verify HAProxy's unit: $(grep -v '^\s' "$work/verify-front.out" | tail -5)"
  grep -q "Command Line: .* -S $front_socket,mode,600,user,quillon,level,operator" "$work/verify-front.out" ||
    fail "HAProxy's unit does not start with the drop-in's command line"
fi

# The install step makes the user and the settings folder (in a throw-away root).
mkdir -p "$root/etc"
systemd-sysusers --root="$root" >"$work/sysusers.out" 2>&1 || fail "sysusers: $(cat "$work/sysusers.out")"
grep -q '^quillon:x:[0-9]*:[0-9]*:.*:/usr/sbin/nologin$' "$root/etc/passwd" ||
  fail "no quillon system user: $(cat "$root/etc/passwd")"
uid=$(awk -F: '$1 == "quillon" { print $3 }' "$root/etc/passwd")
[ -n "$uid" ] && [ "$uid" -lt 1000 ] && [ "$uid" -ne 0 ] || fail "quillon's uid $uid is no system uid"
gid=$(awk -F: '$1 == "quillon" { print $3 }' "$root/etc/group")
mkdir -p "$root/etc/quillon" && touch "$root/etc/quillon/quillon.key" "$root/etc/quillon/quillon.env"
systemd-tmpfiles --root="$root" --create >"$work/tmpfiles.out" 2>&1 || fail "tmpfiles: $(cat "$work/tmpfiles.out")"
[ "$(stat -c '%a %g' "$root/etc/quillon")" = "750 $gid" ] || fail "settings folder: $(stat -c '%a %U %g' "$root/etc/quillon")"
[ "$(stat -c '%a %u' "$root/etc/quillon/quillon.key")" = "600 $uid" ] ||
  fail "key file: $(stat -c '%a %u' "$root/etc/quillon/quillon.key")"
[ "$(stat -c '%a %u %g' "$root/etc/quillon/quillon.env")" = "640 0 $gid" ] ||
  fail "environment file: $(stat -c '%a %u %g' "$root/etc/quillon/quillon.env")"
[ "$(stat -c '%a %u' "$root/var/log/quillon")" = "700 $uid" ] || fail "trace folder: $(stat -c '%a %u' "$root/var/log/quillon")"
# The application folder is the user's alone, and the front finds a ca-file there before quillon ever ran: the
# installed placeholder, copied only while quillon has written none.
cert="$root/var/lib/CorvaneLab/Quillon/fastcgi-cert.pem"
[ "$(stat -c '%a %u' "$root/var/lib/CorvaneLab" "$root/var/lib/CorvaneLab/Quillon")" = "700 $uid"$'\n'"700 $uid" ] ||
  fail "application folder: $(stat -c '%n %a %u' "$root/var/lib/CorvaneLab" "$root/var/lib/CorvaneLab/Quillon")"
cmp -s "$cert" "$root/usr/local/share/quillon/fastcgi-cert-placeholder.pem" || fail "no placeholder certificate at $cert"
[ "$(stat -c '%a %u' "$cert")" = "644 $uid" ] || fail "placeholder certificate: $(stat -c '%a %u' "$cert")"
openssl x509 -in "$cert" -noout 2>/dev/null || fail "the placeholder is no certificate"
echo "quillon's certificate" >"$cert"
systemd-tmpfiles --root="$root" --create >>"$work/tmpfiles.out" 2>&1 || fail "tmpfiles again: $(cat "$work/tmpfiles.out")"
[ "$(cat "$cert")" = "quillon's certificate" ] || fail "tmpfiles replaced the certificate quillon wrote"

[ $failures -eq 0 ] && echo "PASS" || exit 1
