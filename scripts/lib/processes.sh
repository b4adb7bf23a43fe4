# Process helpers for the scripts and the end-to-end tests. Source it.

# ended <pid>: true once every thread of the process has ended: a zombie holds no lock, port or file any more. A
# main thread that has ended shows as a zombie while the process's other threads run on, holding all of them.
ended() {
  local task stat
  for task in "/proc/$1/task/"*/stat; do
    read -r stat 2>/dev/null <"$task" || continue
    stat=${stat##*) }
    [[ "${stat:0:1}" == [ZX] ]] || return 1
  done
  return 0
}

# A pid is given to a new process once the one it named has been reaped, and pid_max 32768 wraps within minutes on a
# busy machine: a pid file outlives its program (a kill -9, a crash, a refused start) and may name a process the
# stack never started. The pid with the process's start time names one process: two processes given the same pid
# within one clock tick would need the pids to wrap in 10 ms.

# started_at <pid>: the process's start, in clock ticks since the machine's boot (field 22 of its stat); fails once it
# is reaped. The name in the stat may hold spaces and parentheses: the fields are counted from its closing one. The
# stat gives it from the boot of the reader's time namespace (unshare --time), whose offset is taken off, so that a
# start recorded in one names the process in another.
started_at() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  read -ra fields <<<"${stat##*) }"
  echo "$((fields[19] - boot_offset))"
}
# boot_offset: this time namespace's boot time offset, in clock ticks (whole ones: unshare gives whole seconds).
boot_offset=0
take_boot_offset() {
  local clock seconds nanoseconds
  while read -r clock seconds nanoseconds; do
    [ "$clock" = boottime ] && [ "$seconds$nanoseconds" != 00 ] &&
      boot_offset=$(((seconds * 1000000000 + nanoseconds) / (1000000000 / $(getconf CLK_TCK))))
  done 2>/dev/null </proc/self/timens_offsets
  return 0
}
take_boot_offset
# record_pid <pid file> <pid>: writes the pid to the file, and to <pid file>.start for recorded_pid its start time and,
# on a line of its own, its pid namespace. The pid file holds the pid alone, as its readers take it. The record is
# written first, so that a pid file always has its own; a process that has already been reaped is recorded with no
# start, which matches none.
record_pid() {
  { started_at "$2" && readlink "/proc/$2/ns/pid"; } >"$1.start" || true
  echo "$2" >"$1"
}
# recorded_pid <pid file> [tidy]: prints the pid while it names the program the file was written for (ended but not
# yet reaped included), the one to signal: the process record_pid wrote the file for, or, where the file has no start
# record, the stack's own program (own_program) or a process that has ended (it tells nothing of what it was, and
# holds nothing). A file written in another pid namespace names nothing that this one can signal: while the stack runs
# (stack_holds), it is kept and recorded_pid fails with 2, saying so on stderr; once it does not, that namespace, or
# the stack in it, has ended. So is a record that names no pid namespace (older than that line, or the line spoilt)
# unless its pid names here the process it recorded: its start time alone cannot tell an ended program from one in
# another namespace. Otherwise fails with 1. With tidy, a file that names nothing is removed with its
# record, saying so on stderr where its pid is no pid or names another process (left alone) or it was written in an
# ended namespace, and so is a record without its file: tidy only where no start can be writing them (the caller
# holds start.lock, or the file is its own), as one under way, perhaps in another pid namespace, writes the record
# first.
recorded_pid() {
  local pid start='' namespace='' now='' written _
  if [ ! -f "$1" ]; then
    [ "${2:-}" = tidy ] && rm -f -- "$1.start"
    return 1
  fi
  # A start may rewrite both meanwhile (the record first): they are read until the pid file is the same after its record.
  pid=$(pid_in "$1")
  for _ in 1 2 3; do
    start='' namespace=''
    { read -r start && read -r namespace; } 2>/dev/null <"$1.start" || true
    [ "$(pid_in "$1")" = "$pid" ] && break
    pid=$(pid_in "$1")
  done
  [[ "$pid" =~ ^[1-9][0-9]{0,9}$ ]] && now=$(started_at "$pid")
  [[ "$namespace" =~ ^pid:\[[0-9]+\]$ ]] || namespace=''
  if { [ -n "$namespace" ] && [ "$namespace" != "$(readlink "/proc/$$/ns/pid")" ]; } ||
    { [ -z "$namespace" ] && [ -n "$start" ] && [[ "$pid" =~ ^[1-9][0-9]{0,9}$ ]] &&
      [ "$now" != "$start" ]; }; then
    written="was written in another pid namespace (${namespace:-its record names none}), whose pids are not this one's"
    if stack_holds "$(dirname -- "$1")"; then
      echo "${0##*/}: $1 (pid $pid) $written, and the stack still runs (a program its records name seen here, or" \
        "its application folder or the front's socket held): kept, nothing signalled; stop the stack from there" >&2
      return 2
    fi
    [ "${2:-}" = tidy ] || return 1
    echo "${0##*/}: $1 (pid $pid) $written, and for ${reload_span} s no program its records name was seen here and" \
      "the stack held neither its application folder nor the front's socket (that namespace, or the stack in it," \
      "has ended): removed, nothing signalled" >&2
    forget_pid "$1"
    return 1
  fi
  if [[ "$pid" =~ ^[1-9][0-9]{0,9}$ ]]; then
    if { [ -n "$start" ] && [ "$now" = "$start" ]; } ||
      { [ -z "$start" ] && [ -n "$now" ] && { ended "$pid" || own_program "$1" "$pid"; }; }; then
      echo "$pid"
      return 0
    fi
  fi
  [ "${2:-}" = tidy ] || return 1
  if [[ ! "$pid" =~ ^[1-9][0-9]{0,9}$ ]] || [ -n "$now" ]; then
    echo "${0##*/}: $1 (pid $pid) no longer names the process that was started: removed, nothing signalled" >&2
  fi
  forget_pid "$1"
  return 1
}
# stack_holds <state folder>: true while the stack in the folder runs, in whatever pid namespace, as far as one in
# another can tell: one of the processes its records name (pid namespace and start time: a reload re-executes the
# front's master in place, keeping both) is seen here, as from any ancestor of its namespace, where a namespace that
# lives shows its processes and one that has ended none; or, from anywhere, the front's master socket (its own, not a
# link to another stack's) takes a connection, or has as many waiting as it may (its master frozen, say), or quillon
# holds its application folder, which the folder's marks tell (appfolder/FlockHolder.h: a lock of the open file on
# byte 0, and byte 2 while its start is under way), asked as quillon asks them (F_OFD_GETLK, 36 on Linux), which the
# kernel answers for a holder in any pid namespace. Each reload of the front closes its master socket until the
# re-executed master binds it again (0.2 to 1.2 s measured, the machine loaded), which may be while quillon has ended:
# "holds neither" rests on looks every few milliseconds for reload_span seconds, several reloads' length, and catches
# the moment between two reloads that come one on another. A namespace's end ends every process in it, and so all of
# these. What a namespace that is no descendant of this one runs is seen only through its holds: there a front frozen
# in the middle of a reload, with quillon ended, for longer than that, is taken for ended. Asked by perl (Debian always
# has it: the shell connects to no socket, takes no lock of an open file, and reads /proc slowly). A process seen that
# has ended holds nothing (records_run).
reload_span=3
stack_holds() {
  records_run "$1" && return 0
  perl -MSocket -MFcntl -MTime::HiRes=time,sleep -e '
    my ($folder, $span) = @ARGV;
    sub socket_held {
      my $socket = "$folder/front.sock";
      -S $socket && ! -l $socket or return 0;
      my $connection;
      socket($connection, PF_UNIX, SOCK_STREAM, 0) && fcntl($connection, F_SETFL, O_NONBLOCK) or return 0;
      return connect($connection, pack_sockaddr_un($socket)) || $!{EAGAIN};
    }
    sub folder_held {
      open(my $application, "<", "$folder/data/CorvaneLab/Quillon") or return 0;
      my $marks = pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 3, 0);
      fcntl($application, 36, $marks) or return 0;
      return (unpack("s", $marks))[0] != F_UNLCK;
    }
    my $end = time + $span;
    while (time < $end) {
      exit 0 if socket_held() || folder_held();
      sleep 0.003;
    }
    exit 1;
  ' "$1" "$reload_span" && return 0
  records_run "$1"
}
# records_run <state folder>: true when a process the folder's records name is seen here and has not ended (ended): a
# zombie holds nothing, and an init that reaps nothing (a container's `exec sleep` as its pid 1) keeps one for good.
records_run() {
  local pid
  for pid in $(perl -e '
    my ($folder, $offset) = @ARGV;
    my %records;
    for my $program ("quillon", "haproxy") {
      -f "$folder/$program.pid.start" && open(my $record, "<", "$folder/$program.pid.start") or next;
      my ($start, $namespace) = (scalar <$record> // "", scalar <$record> // "");
      chomp($start, $namespace);
      $records{"$namespace $start"} = 1 if $start =~ /^\d+$/ && $namespace =~ /^pid:\[\d+\]$/;
    }
    %records or exit;
    opendir(my $proc, "/proc") or exit;
    for my $pid (grep { /^\d+$/ } readdir $proc) {
      my $namespace = readlink("/proc/$pid/ns/pid") // next;
      open(my $stat, "<", "/proc/$pid/stat") or next;
      my @fields = split(" ", (<$stat> // "") =~ s/.*\) //sr);
      print "$pid\n" if defined $fields[19] && $records{$namespace . " " . ($fields[19] - $offset)};
    }
  ' "$1" "$boot_offset"); do
    ended "$pid" || return 0
  done
  return 1
}
# stack_runs <state folder> [locked]: whether the stack in the folder runs or starts, as start-stack.sh, run.sh and
# stop-stack.sh judge it: true when a start is under way there (start.lock held, unless the caller holds it: locked),
# or a pid file names a program that runs, seen from here, or, written in another pid namespace, one that may run
# there (recorded_pid, tidy where locked). Sets stack_pids to quillon's and HAProxy's pids to signal from here (empty
# for none), stack_elsewhere to 1 when a pid file was kept for another namespace, and stack_said to what runs or
# starts, for a refusal ("quillon pid N, HAProxy pid M in another pid namespace", "a start-stack.sh (pid N)").
stack_runs() {
  local names=(quillon HAProxy) files=(quillon haproxy) i pid rc lock
  stack_pids=('' '')
  stack_elsewhere=0
  stack_said=''
  if [ "${2:-}" != locked ]; then
    if pid=$(start_under_way "$1"); then
      stack_said+=", a start-stack.sh (pid $pid)"
    elif [ -e "$1/start.lock" ] && { exec {lock}>>"$1/start.lock"; } 2>/dev/null; then
      flock -n "$lock" || stack_said+=", a start-stack.sh not seen from here, or a stop-stack.sh"
      exec {lock}>&-
    fi
  fi
  for i in 0 1; do
    rc=0
    pid=$(recorded_pid "$1/${files[i]}.pid" "${2:+tidy}") || rc=$?
    if [ "$rc" = 0 ]; then
      stack_pids[i]=$pid
      ended "$pid" || stack_said+=", ${names[i]} pid $pid"
    elif [ "$rc" = 2 ]; then
      stack_elsewhere=1
      stack_said+=", ${names[i]} pid $(pid_in "$1/${files[i]}.pid") in another pid namespace"
    fi
  done
  stack_said=${stack_said#, }
  [ -n "$stack_said" ]
}
# stop_advice <state folder>: how to stop what stack_runs found there.
stop_advice() {
  local advice="stop it with scripts/stop-stack.sh $1"
  [ "$stack_elsewhere" = 0 ] || advice+=" from the pid namespace it runs in"
  echo "$advice"
}
# pid_in <pid file>: the pid the file holds; one written by hand may end in a CR or begin with zeros. Its first 64
# characters only: taking a CR off a line of megabytes costs bash minutes.
pid_in() {
  local pid=''
  read -r -n 64 pid 2>/dev/null <"$1" || true
  pid=${pid%$'\r'}
  [[ "$pid" =~ ^0*([1-9][0-9]{0,9})$ ]] && pid=${BASH_REMATCH[1]}
  echo "$pid"
}
# start_under_way <state folder>: prints the pid of the start-stack.sh under way there: the last one start.lock names,
# while it holds that file open (the pid of a start that has ended may have been given to another process), and is
# not this process (a start that has yet to add its pid, given that of a start from an ended pid namespace).
start_under_way() {
  local line pid='' fd
  while read -r line; do
    [[ "$line" =~ ^[1-9][0-9]{0,9}$ ]] && pid=$line
  done 2>/dev/null <"$1/start.lock"
  [ -n "$pid" ] && [ "$pid" != $$ ] || return 1
  for fd in "/proc/$pid/fd/"*; do
    [ "$fd" -ef "$1/start.lock" ] && echo "$pid" && return 0
  done
  return 1
}
# foreign_proc: true, saying so, when /proc is another pid namespace's (one entered with unshare --pid but no
# --mount-proc): a pid of this namespace names another process there, which a pid file would record as the program and
# a stop from that namespace would end.
foreign_proc() {
  [ /proc/self -ef "/proc/$BASHPID" ] && return 1
  echo "${0##*/}: /proc here is another pid namespace's (unshare --pid without --mount-proc?), whose processes this" \
    "one's pids do not name: nothing done" >&2
}
# unfit_state_path <absolute path>: true, saying so, when a state folder there holds a character that the front's
# configuration cannot carry: HAProxy takes the folder's paths quoted in its configuration, filled in by sed, and its
# master socket's in a list of options, where it expands $NAME, so the path would name another file there, or none.
unfit_state_path() {
  [[ "$1" =~ [\'\|\&\\,\$$'\n'] ]] || return 1
  echo "${0##*/}: the state folder's path $1 holds '${BASH_REMATCH[0]}', which the front's configuration cannot carry" \
    "(none of ' | & \\ , \$ or a line end); choose another folder" >&2
}
# physical_folder <folder>: the folder's path with its links resolved, or the path as given where it names no folder.
# A state folder is judged and used by it: a link on the way, whoever owns it, may be swapped between the two.
physical_folder() { (CDPATH="" cd -P -- "$1" 2>/dev/null && pwd -P) || printf '%s\n' "$1"; }
# untrusted_state <state folder>: true, saying so, when the folder, or the data folder in it, is not the caller's or
# its group or others may write to it, or a pid file or record there, or anything else in it, is not the caller's, as
# PostgreSQL judges its data folder: whoever may write there may plant links where a start writes (its output, its
# environment, the front's configuration), a record naming a process of their choosing, which a stop would signal, or
# a file or folder of their own, which stays theirs to rewrite once the folder is closed again (the command
# start-quillon.sh runs). A folder that is not there yet is left to the start, which makes it the caller's. The
# tree's walk stays on its file system and stops at the first such path; files that go meanwhile (a running
# quillon's) are no error.
untrusted_state() {
  local me owner mode path
  me=$(id -u)
  for path in "$1" "$1/data"; do
    [ -e "$path" ] || continue
    read -r owner mode < <(stat -L -c '%u %a' -- "$path")
    if [ "$owner" != "$me" ]; then
      echo "${0##*/}: $path is owned by another user (uid $owner), not this one (uid $me): nothing done; use a" \
        "folder of your own (a stack is stopped by its owner: root runs the script as that user, with runuser)" >&2
      return 0
    fi
    if (((8#$mode & 8#022) != 0)); then
      echo "${0##*/}: $path may be written by its group or others (mode $mode): nothing done; chmod go-w $path," \
        "or use a folder of your own" >&2
      return 0
    fi
  done
  for path in "$1"/{quillon,haproxy}.pid{,.start}; do
    owner=$(stat -c %u -- "$path" 2>/dev/null) || continue
    [ "$owner" = "$me" ] && continue
    echo "${0##*/}: $path is owned by another user (uid $owner), not this one (uid $me): nothing done, nothing" \
      "signalled; see what it names, and remove it" >&2
    return 0
  done
  [ -d "$1" ] || return 1
  # A uid below or above the caller's, not ! -user: a file gone before find looks at it (the front's master socket is
  # bound anew at each reload) fails every test find makes of it, and so passed the negated one.
  path=$(find "$1" -xdev \( -uid -"$me" -o -uid +"$me" \) -print -quit 2>/dev/null)
  [ -n "$path" ] || return 1
  owner=$(stat -c %u -- "$path" 2>/dev/null)
  echo "${0##*/}: $path is owned by another user (uid ${owner:-unknown}), not this one (uid $me): nothing done;" \
    "remove it, or use a folder of your own" >&2
  return 0
}
# unlinked <file...>: removes those of the files that are links, so that what is written there next makes a file of
# the folder's own instead of going through a link (one of the caller's own: untrusted_state refuses another's). Only
# the caller may write there, so none comes back meanwhile.
unlinked() {
  local file
  for file; do [ ! -L "$file" ] || rm -f -- "$file"; done
}
# odd_file <file> [read]: true, saying so, when the file is there but no plain file of its folder's own. One that is
# only read (read) may be a link to a plain file, or one leading nowhere (no file): a named pipe, or a link to one,
# holds its reader for good, and a folder fails it.
odd_file() {
  { [ "${2:-}" != read ] && [ -L "$1" ]; } || { [ -e "$1" ] && [ ! -f "$1" ]; } || return 1
  echo "${0##*/}: $1 is no plain file (a link, a named pipe or a folder): nothing done; remove it" >&2
}
# odd_lock <state folder>: odd_file for start.lock there: through a link a start writes its pid to another file (and
# empties it once it serves), and opening a named pipe waits for good.
odd_lock() { odd_file "$1/start.lock"; }
# odd_pid_files <state folder> <read|write> <program...>: odd_file for those programs' pid files and their records
# there, before they are read (a stop) or written (a start, before it starts anything): a pid file that cannot be
# written (a folder, a link leading nowhere) leaves its program running with none naming it, which no stop finds; a
# named pipe holds the start at its write for good, the program running, and at a record a start (holding start.lock)
# or a stop at its read.
odd_pid_files() {
  local program file
  for program in "${@:3}"; do
    for file in "$1/$program.pid" "$1/$program.pid.start"; do
      odd_file "$file" "$2" && return 0
    done
  done
  return 1
}
# own_program <pid file> <pid>: true when the process is the program the stack starts with that pid file, started
# for the file's state folder: its executable is named as the file (quillon, haproxy; replaced since or not) and
# it was given that folder's files: quillon its data root (QUILLON_DATA_ROOT=<folder>/data), HAProxy its
# configuration (-f <folder>/haproxy.cfg). So a pid file without its record (written before the scripts kept one,
# its record lost, or written by hand) still names the stack's own program, and never another process, another
# folder's quillon included.
own_program() {
  local folder name exe given=() i
  folder=$(dirname "$1")
  name=$(basename "$1" .pid)
  exe=$(readlink "/proc/$2/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  [ "${exe##*/}" = "$name" ] || return 1
  case $name in
    quillon)
      mapfile -d '' given 2>/dev/null <"/proc/$2/environ" || return 1
      for i in "${given[@]}"; do
        [[ "$i" == QUILLON_DATA_ROOT=* ]] && [ "${i#*=}" -ef "$folder/data" ] && return 0
      done ;;
    haproxy)
      mapfile -d '' given 2>/dev/null <"/proc/$2/cmdline" || return 1
      for i in "${!given[@]}"; do
        [ "${given[i]}" = -f ] && [ "${given[i + 1]:-}" -ef "$folder/haproxy.cfg" ] && return 0
      done ;;
  esac
  return 1
}
# A signal that ends a script between a program's start and its pid file leaves the program running with no pid file
# naming it, which no stop finds. hold_signals keeps SIGINT, SIGTERM and SIGHUP back; release_signals <handler> gives
# them to the handler again (a command that takes the signal's name; - for their own action) and takes the last one
# that came meanwhile.
hold_signals() {
  held_signal=''
  trap 'held_signal=INT' INT
  trap 'held_signal=TERM' TERM
  trap 'held_signal=HUP' HUP
}
release_signals() {
  local signal
  for signal in INT TERM HUP; do
    if [ "$1" = - ]; then trap - "$signal"; else trap "$1 $signal" "$signal"; fi
  done
  [ -z "${held_signal:-}" ] || kill -s "$held_signal" $$
}
# forget_pid <pid file>: removes the pid file and its record.
forget_pid() { rm -f -- "$1" "$1.start"; }
