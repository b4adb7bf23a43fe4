#!/usr/bin/env bash
# quillon started straight, with no front, on a prepared application folder (a session storage with a session's
# folder in it, as a killed quillon leaves it, and a published package): a start that a setting refuses ends by
# itself with exit 1 and its reason on standard error (the journal under systemd), having made, moved or removed
# nothing; a start that a setting only warns about goes on.
#   refused_start_test.sh <quillon> <scripts folder> <work folder>
# Each row of the table below is one start:
#   settings   the settings file's lines ("\n" between them; {app}, {root} and {long} as in stderr); empty: no file
#              at all; @folder: a folder in its place; @unreadable: a file its user may not read (mode 000, quillon
#              run as nobody when the test runs as root); @under-file: a path through a regular file; @huge: 16 MiB
#              of one unknown name, line after line. The session storage prepared is the SessionFolder they name,
#              else {app}/SidStorage, private as a killed quillon leaves it, unless the preparations put another
#              entry at its name
#   arguments  quillon's command line, words split at blanks
#   exit       the exit code
#   stderr     texts ("&&" between them) that standard error holds exactly once each; {settings} stands for the
#              settings file's path, {app} for the application folder, {root} for the data root, {long} for a name
#              of 245 characters
#   folder     untouched: the data root is as it was prepared, entry for entry (modes, sizes, times);
#              kept: the start took the lock (it made the application folder private and wrote its pid) but
#              moved and removed nothing: the session storage and the packages are as they were;
#              taken: the start went past the application folder's lock and changed it
# A row named in the preparations below has its commands run first, in the application folder made for it.
# Outside the service manager a start that goes on ends by itself with exit 0 ("not started by the service
# manager"), so no row needs a port. Every start runs under a 20 s timeout (then killed, should it not end on SIGTERM):
# one that does not end fails its row.
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

rows() {
  sed -e '/^#/d' -e '/^$/d' <<'ROWS'
# name               |settings                                      |arguments           |exit|stderr|folder
folder               |@folder                                       |                    |1|can't read the settings file {settings}: Is a directory|untouched
unreadable           |@unreadable                                   |                    |1|can't read the settings file {settings}: Permission denied|untouched
under-a-file         |@under-file                                   |                    |1|can't read the settings file {settings}: Not a directory|untouched
no-equals            |Listen=localhost:9\nno equals sign            |                    |1|can't enumerate registry values: {settings} line 2: no '=' after the name|untouched
dword-not-a-number   |ServerAddr=adm.example\nServerPort=dword:s3cret|                    |1|can't enumerate registry values: {settings} line 2: dword value is not a decimal number from 0 to 4294967295|untouched
unsupported-type     |# the port\nListen=qword:9000                |                    |1|Listen - unsupported type of registry value: {settings} line 2|untouched
listen-elsewhere     |Listen=otherhost:9000                         |                    |1|Listen otherhost:9000: only localhost may be listened on|untouched
listen-without-port  |                                              |--Listen=localhost  |1|Listen localhost: no port to listen on (expected localhost:<port>)|untouched
number               |                                              |--TotalChilds=20abc |1|TotalChilds "20abc" is not a whole number from -2147483648 to 2147483647|untouched
flag                 |UseNegotiateAuth=yes                          |                    |1|UseNegotiateAuth "yes" is neither 1 nor 0|untouched
trace-level          |TraceLevel=dword:6                            |                    |1|wrong log level 6. must be from 1 to 5|untouched
packages-as-storage  |SessionFolder={app}/PublishedPackage          |                    |1|SessionFolder {app}/PublishedPackage is, holds or lies inside PublishedPackageFolder {app}/PublishedPackage|untouched
storage-name-too-long|SessionFolder={app}/{long}                    |                    |1|File name too long [{app}/{long}] [{app}/{long}.stale-|kept
unknown-name         |# typed by hand\nLisen=localhost:9001        |                    |0|{settings} line 2: Lisen is not a setting of quillon; it is ignored&&not started by the service manager|taken
no-settings-file     |                                              |                    |0|not started by the service manager|taken
# A byte-order mark before the first setting, as a Windows editor saves the file, leaves the setting read.
bom-listen           |\xEF\xBB\xBFListen=garbage                    |                    |1|Listen garbage: no port to listen on (expected localhost:<port>)|untouched
bom-trace-level      |\xEF\xBB\xBFTraceLevel=dword:9\r\nServerPort=dword:1|                |1|wrong log level 9. must be from 1 to 5|untouched
huge-file            |@huge                                         |                    |1|can't read the settings file {settings}: 16777216 bytes, past the 1048576 a settings file may hold|untouched
many-unknown-names   |U1=1\nU2=2\nU3=3\nU4=4\nU5=5\nU6=6\nU7=7\nU8=8 |                    |0|{settings} line 1: U1 is not a setting of quillon; it is ignored&&{settings} line 5: U5 is not a setting of quillon; it is ignored&&{settings}: 3 more names are not settings of quillon; they are ignored&&not started by the service manager|taken
# Where the session storage may lie, and folders left empty (the preparations make the links and folders).
storage-through-link |SessionFolder={app}/store/pkg\nPublishedPackageFolder={root}/disk/store/pkg| |1|SessionFolder {app}/store/pkg ({root}/disk/store/pkg with its links resolved) does not lie inside ApplicationFolder {app}|untouched
storage-is-a-link    |SessionFolder={app}/Sessions                  |                    |1|SessionFolder {app}/Sessions is a symbolic link&&mount that disk at {app}/Sessions|untouched
root-application     |ApplicationFolder=/\nSessionFolder={app}/SidStorage|                 |1|ApplicationFolder / is the root folder|untouched
shared-storage       |ApplicationFolder={root}\nSessionFolder={root}/home|                 |1|SessionFolder {root}/home is open to group or others (mode 0755)|untouched
empty-application    |ApplicationFolder=                            |                    |1|ApplicationFolder is set to an empty value|untouched
empty-storage        |SessionFolder=                                |                    |1|SessionFolder is set to an empty value|untouched
empty-packages       |PublishedPackageFolder=                       |                    |1|PublishedPackageFolder is set to an empty value|untouched
# Folder settings the start could not act on, refused before the lock and named: a team's folder, links that lead
# nowhere or in a loop, a package folder at a file quillon writes, a value a settings file with old Mac line ends
# (a CR alone) runs on, a disk's empty mount point, a restore copied without its owners (run as nobody).
group-application    |ApplicationFolder={root}/team                 |                    |1|ApplicationFolder {root}/team is writable by its group (mode 2775)|untouched
dangling-application |ApplicationFolder={root}/current              |                    |1|ApplicationFolder {root}/current is a symbolic link to {root}/gone that leads nowhere (No such file or directory)|untouched
looping-application  |ApplicationFolder={root}/loop                 |                    |1|ApplicationFolder {root}/loop is a symbolic link to {root}/loop that leads in a loop (Too many levels of symbolic links)|untouched
dangling-packages    |PublishedPackageFolder={app}/Packages         |                    |1|PublishedPackageFolder {app}/Packages is a symbolic link to {root}/gone that leads nowhere|untouched
packages-at-certificate|PublishedPackageFolder={app}/fastcgi-cert.pem|                   |1|PublishedPackageFolder {app}/fastcgi-cert.pem is the file fastcgi-cert.pem of ApplicationFolder {app}|untouched
packages-in-lock-file|PublishedPackageFolder={app}/quillon.lock/202 |                    |1|PublishedPackageFolder {app}/quillon.lock/202 lies inside the file quillon.lock of ApplicationFolder {app}|untouched
mac-line-ends        |ApplicationFolder={root}/Mac\rListen=localhost:9|                 |1|ApplicationFolder {root}/Mac\rListen=localhost:9 holds a control character (\r, a carriage return: a settings file with old Mac line ends|untouched
empty-mount-point    |SessionFolder={app}/Mount                     |                    |1|SessionFolder {app}/Mount is open to group or others (mode 0755)&&nor is it quillon's user's, but uid 0's: if a disk for the sessions mounts there, mount it, its root owned by quillon's user and 0700; else remove the folder|untouched
restore-without-owners|                                             |                    |1|ApplicationFolder {app} can't be entered (Permission denied): its owner is uid 0 and its mode 0700, and quillon runs as uid 65534|untouched
packages-without-owners|                                            |                    |1|PublishedPackageFolder {app}/PublishedPackage can't be entered (Permission denied): its owner is uid 0 and its mode 0700, and quillon runs as uid 65534&&chown -R|untouched
# Entries that are no folder where quillon keeps a folder or its pid file (a killed quillon leaves only a folder at
# the storage's name): refused naming the entry's kind, never moved aside, removed or opened to block the start.
storage-is-a-file    |SessionFolder={app}/notes.txt                 |                    |1|SessionFolder {app}/notes.txt is a file, not a folder|untouched
storage-is-a-fifo    |SessionFolder={app}/pipe                      |                    |1|SessionFolder {app}/pipe is a FIFO, not a folder|untouched
storage-links-to-a-file|SessionFolder={app}/notes                   |                    |1|SessionFolder {app}/notes is a symbolic link to a file ({app}/notes.txt), not a folder|untouched
pid-file-is-a-fifo   |                                              |                    |1|the pid file {app}/quillon.lock is a FIFO, not a regular file|untouched
ROWS
}

# name|commands run before the session storage and the packages are planted ({app} and {root} put in). The start
# with ApplicationFolder=/ runs as nobody, who may change nothing there should the rules let it past; so do the
# starts on folders that are root's, as the service's user meets them.
preparations() {
  sed -e '/^#/d' -e '/^$/d' <<'PREPARATIONS'
storage-through-link |mkdir -p {root}/disk/store/pkg && ln -s {root}/disk/store {app}/store
storage-is-a-link    |mkdir -p {root}/disk/sessions && ln -s {root}/disk/sessions {app}/Sessions
root-application     |as_nobody
shared-storage       |mkdir -m 755 {root}/home
group-application    |mkdir -m 2775 {root}/team
dangling-application |ln -s {root}/gone {root}/current
looping-application  |ln -s {root}/loop {root}/loop
dangling-packages    |ln -s {root}/gone {app}/Packages
empty-mount-point    |mkdir -m 755 {app}/Mount && as_another_user
restore-without-owners|chmod 700 {app} && as_another_user
packages-without-owners|chown 65534 {app} && as_another_user
storage-is-a-file    |echo "the administrator's notes" >{app}/notes.txt
storage-is-a-fifo    |mkfifo {app}/pipe
storage-links-to-a-file|echo "the administrator's notes" >{app}/notes.txt && ln -s {app}/notes.txt {app}/notes
pid-file-is-a-fifo   |mkfifo {app}/quillon.lock
PREPARATIONS
}

trim() {
  local text=$1
  text=${text#"${text%%[![:space:]]*}"}
  echo "${text%"${text##*[![:space:]]}"}"
}
long_name=$(printf 's%.0s' $(seq 1 245))
# expand <text>: the text with {app} and {root} (of the row under way) and {long} put in.
expand() {
  local text=${1//\{app\}/$app}
  text=${text//\{root\}/$root}
  echo "${text//\{long\}/$long_name}"
}
# snapshot <root>: every entry under the root with its type, mode, size and modification time.
snapshot() { find "$1" -printf '%P %y %m %s %T@\n' | sort; }

# The user a start runs as when its settings file must be unreadable to it: root reads any file.
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# as_nobody: the row's start runs as nobody when the test runs as root (runner, case_dir of run_row); fails when
# nobody may not run quillon.
as_nobody() {
  [ ${#as_user[@]} -gt 0 ] || return 0
  # nobody passes through the folders to the settings file, as the service's user through /etc/quillon.
  chmod 755 "$case_dir"
  if ! "${as_user[@]}" test -x "$quillon"; then
    echo "NOTE: nobody may not run $quillon; the row $name is left out"
    return 1
  fi
  runner=("${as_user[@]}")
}

# as_another_user: as as_nobody, for a row whose start must run as a user the prepared folders are not owned by: the
# row is left out when the test does not run as root.
as_another_user() {
  if [ ${#as_user[@]} -eq 0 ]; then
    echo "NOTE: the test does not run as root; the row $name is left out"
    return 1
  fi
  as_nobody
}

run_row() {
  local name=$1 settings=$2 arguments=$3 code=$4 texts=$5 folder=$6
  local case_dir="$work/$name" root app settings_path runner=() words=() rc count text storage preparation
  root="$case_dir/data"
  app="$root/CorvaneLab/Quillon"
  settings_path="$case_dir/quillon.conf"
  settings=$(expand "$settings")
  storage=$(printf '%b\n' "$settings" | sed -n 's/^SessionFolder=//p')
  storage=${storage:-$app/SidStorage}
  mkdir -p "$app"
  preparation=$(preparations | awk -F'|' -v name="$name" '{ sub(/ +$/, "", $1) } $1 == name { print $2 }')
  if [ -n "$preparation" ]; then
    eval "$(expand "$preparation")" || return
  fi
  (
    umask 077
    # A storage's name the preparations gave another entry keeps it, with no session in it.
    if [ ! -e "$storage" ] || [ -d "$storage" ]; then
      mkdir -p "$storage/0123456789ABCDEF0123456789ABCDEF"
      echo "a session's file" >"$storage/0123456789ABCDEF0123456789ABCDEF/upload"
    fi
    mkdir -p "$app/PublishedPackage/202"
    echo "a published package" >"$app/PublishedPackage/202/package.bin"
  )
  case "$settings" in
    @folder) mkdir "$settings_path" ;;
    @under-file)
      echo "Listen=localhost:9" >"$case_dir/settings"
      settings_path="$case_dir/settings/quillon.conf"
      ;;
    @unreadable)
      echo "Listen=localhost:9" >"$settings_path"
      chmod 000 "$settings_path"
      as_nobody || return
      ;;
    @huge) yes Unknown=1 | head -c $((16 << 20)) >"$settings_path" ;;
    "") ;;
    *) printf '%b\n' "$settings" >"$settings_path" ;;
  esac
  snapshot "$root" >"$case_dir/before"
  read -ra words <<<"$arguments"
  env -u INVOCATION_ID QUILLON_DATA_ROOT="$root" QUILLON_SETTINGS="$settings_path" \
    timeout -k 5 20 ${runner[@]+"${runner[@]}"} "$quillon" ${words[@]+"${words[@]}"} \
    </dev/null >"$case_dir/stdout" 2>"$case_dir/stderr"
  rc=$?
  echo "$name: exit $rc; $(head -c 300 "$case_dir/stderr" | tr '\n' ' ')"
  # 137: the start ignored the timeout's SIGTERM (blocked in a system call) and was killed.
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    fail "$name: the start did not end within 20 s"
  elif [ "$rc" != "$code" ]; then
    fail "$name: exit $rc, not $code"
  fi
  while read -r text; do
    text=$(trim "$text")
    text=$(expand "${text//\{settings\}/$settings_path}")
    count=$(grep -cF -- "$text" "$case_dir/stderr")
    [ "$count" = 1 ] || fail "$name: standard error holds \"$text\" $count times"
  done < <(sed 's/&&/\n/g' <<<"$texts")
  ! grep -q s3cret "$case_dir/stderr" || fail "$name: standard error quotes a value of the settings file"
  snapshot "$root" >"$case_dir/after"
  case "$folder" in
    untouched)
      diff "$case_dir/before" "$case_dir/after" >"$case_dir/changes" ||
        fail "$name: the start changed the data root: $(head -c 400 "$case_dir/changes")"
      ;;
    kept)
      diff <(grep -Fv -e 'CorvaneLab/Quillon ' -e quillon.lock -e 'Quillon/PublishedPackage ' "$case_dir/before") \
        <(grep -Fv -e 'CorvaneLab/Quillon ' -e quillon.lock -e 'Quillon/PublishedPackage ' "$case_dir/after") \
        >"$case_dir/changes" || fail "$name: the start moved or removed data: $(head -c 400 "$case_dir/changes")"
      ;;
    taken)
      ! cmp -s "$case_dir/before" "$case_dir/after" || fail "$name: the start went no further than the settings"
      [ -f "$app/PublishedPackage/202/package.bin" ] || fail "$name: the published package went"
      ;;
  esac
}

while IFS='|' read -r name settings arguments code texts folder; do
  run_row "$(trim "$name")" "$(trim "$settings")" "$(trim "$arguments")" "$(trim "$code")" "$texts" "$(trim "$folder")"
done < <(rows)

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "refused starts: ok"
