#!/usr/bin/env bash
# Runs one Windows test program under Wine, for CTest (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-test.sh --dlls DIR [--dlls DIR ...] --template DIR [--session DIR]
#                PROGRAM.exe [ARGS ...]
# A run gets its own X server and its own Wine prefix, copied from a template
# prefix that the first run makes (Windows 10, as Qt 6 needs) and later runs
# share. Whatever way the run ends, its wineserver, X server and prefix go
# with it. The program's exit status is the script's.
#
# Starting Wine in a fresh prefix and ending it again takes about 3 s on two
# cores, more than most test programs take. So CTest starts one session for
# all of them (a fixture, tests/CMakeLists.txt), as programs share one
# Windows:
#   wine-test.sh --dlls DIR ... --template DIR --start-session SESSION
#   wine-test.sh --stop-session SESSION
# and a run given --session SESSION runs its program there while the session
# is up; otherwise (the program run by hand, say) it makes its own as above.
#   --dlls DIR      a folder of DLLs the program loads (Qt, libcurl, runtime)
#   --template DIR  where the template prefix lives; runs go beside it
# BREVORA_WINE names the wine64 loader (default /usr/lib/wine/wine64).
set -Eeuo pipefail

die() {
    printf 'wine-test: %s\n' "$*" >&2
    exit 125
}

dlls=()
template=
session=
action=run
while [ $# -gt 0 ]; do
    case $1 in
    --dlls) [ $# -ge 2 ] || die "--dlls needs a folder"; dlls+=("$2"); shift 2 ;;
    --template) [ $# -ge 2 ] || die "--template needs a folder"; template=$2; shift 2 ;;
    --session) [ $# -ge 2 ] || die "--session needs a folder"; session=$2; shift 2 ;;
    --start-session | --stop-session)
        [ $# -ge 2 ] || die "$1 needs a folder"
        action=${1#--}
        session=$2
        shift 2
        ;;
    --) shift; break ;;
    -*) die "unknown option: $1" ;;
    *) break ;;
    esac
done
case $session in /* | '') ;; *) die "the session must be an absolute path: $session" ;; esac

wine=${BREVORA_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wine" ] || die "no Wine loader at $wine (install wine64, or set BREVORA_WINE)"

export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or Gecko installers on a new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPREFIX

# Ends a session's Wine and X server, and removes it.
end_session() {
    local dir=$1
    if [ -d "$dir/prefix" ]; then
        WINEPREFIX=$dir/prefix "$wineserver" -k 2>/dev/null || true
        WINEPREFIX=$dir/prefix "$wineserver" -w 2>/dev/null || true
    fi
    if [ -s "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    fi
    rm -rf "$dir"
}

if [ "$action" = stop-session ]; then
    end_session "$session"
    exit 0
fi

[ -n "$template" ] || die "--template is needed"
case $template in /*) ;; *) die "--template must be an absolute path: $template" ;; esac
command -v Xvfb >/dev/null || die "Xvfb is needed (package xvfb)"

# Without a console window, Qt (and QtTest's log) would write to the
# debugger's channel rather than to the pipes CTest reads.
export QT_FORCE_STDERR_LOGGING=1
# Wine keeps the host's QT_* variables from Windows programs, but hands on
# WINEQT_* as QT_*: so the test's own (QT_QPA_PLATFORM from CTest) reach it.
while IFS= read -r -d '' entry; do
    case $entry in QT_*=*) export "WINE${entry%%=*}=${entry#*=}" ;; esac
done < <(env -0)

# Whether a session is up: made whole, and its X server still there (a
# wineserver that went would come back with the next program).
session_is_up() {
    [ -f "$session/ready" ] && kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null
}

if [ "$action" = run ] && [ -n "$session" ] && session_is_up; then
    [ $# -ge 1 ] || die "no program to run"
    [ -f "$1" ] || die "no such program: $1"
    DISPLAY=:$(cat "$session/display")
    WINEPREFIX=$session/prefix
    WINEPATH=$(cat "$session/winepath")
    export DISPLAY WINEPREFIX WINEPATH
    # In the background, so a TERM from CTest reaches the trap at once; it
    # ends this program alone, not the session.
    "$wine" "$@" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null; exit 143' TERM
    trap 'kill "$pid" 2>/dev/null; exit 130' INT
    trap 'kill "$pid" 2>/dev/null; exit 129' HUP
    status=0
    wait "$pid" || status=$?
    exit "$status"
fi

if [ "$action" = start-session ]; then
    # One left by a run that was killed outright goes first.
    end_session "$session"
    run=$session
else
    [ $# -ge 1 ] || die "no program to run"
    program=$1
    shift
    [ -f "$program" ] || die "no such program: $program"
    runs=$template.runs
    mkdir -p "$runs"
    # Runs that were killed outright (SIGKILL leaves no trap to run) leave
    # their folder; whoever comes next clears those whose owner is gone.
    for stale in "$runs"/run.*; do
        [ -d "$stale" ] || continue
        owner=${stale##*.}
        if ! kill -0 "$owner" 2>/dev/null; then
            rm -rf "$stale"
        fi
    done
    run=$runs/run.$$
    rm -rf "$run"
fi
mkdir -p "$run"

xvfb_pid=
prefix_in_use=
# shellcheck disable=SC2317 # run from the traps below, which shellcheck does not follow
cleanup() {
    trap - EXIT INT TERM HUP
    if [ -n "$prefix_in_use" ]; then
        WINEPREFIX=$prefix_in_use "$wineserver" -k 2>/dev/null || true
        WINEPREFIX=$prefix_in_use "$wineserver" -w 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# An X server of our own, before any Wine command: Wine started without a
# display keeps a display-less desktop process, and later programs spin.
# -displayfd has it choose a free display and tell which once it is ready.
# A session's outlives this script: in a process session of its own, its
# output to a file, so CTest waits for neither.
# shellcheck disable=SC2016 # for the inner shell to expand
setsid sh -c 'echo $$ >"$1/xvfb.pid"; exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24' \
    sh "$run" 3>"$run/display" >"$run/xvfb.log" 2>&1 </dev/null &
for _ in $(seq 100); do
    [ -s "$run/xvfb.pid" ] && break
    sleep 0.01
done
xvfb_pid=$(cat "$run/xvfb.pid" 2>/dev/null) || die "Xvfb did not start"
for _ in $(seq 200); do
    [ -s "$run/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$run/xvfb.log" >&2; die "Xvfb did not start"; }
    sleep 0.05
done
[ -s "$run/display" ] || die "Xvfb named no display"
display=$(head -n 1 "$run/display")
export DISPLAY=:$display

# The template, made once under a lock: the first run waits about 15 s.
"$(dirname "$0")/wine-template.sh" "$template" || die "could not make the Wine prefix $template"

cp -a "$template" "$run/prefix"
export WINEPREFIX=$run/prefix
prefix_in_use=$WINEPREFIX
if [ "$action" = start-session ]; then
    # A session's wineserver stays until the session is stopped, however
    # long no program runs.
    "$wineserver" -p </dev/null >/dev/null 2>&1
fi

# The DLL folders in the form Windows programs see (Z:\...).
path=
for dir in "${dlls[@]}"; do
    windows=$("$wine" winepath -w "$dir" 2>/dev/null </dev/null) || die "winepath failed for $dir"
    path=${path:+$path;}$windows
done
export WINEPATH=$path

if [ "$action" = start-session ]; then
    printf '%s\n' "$display" >"$run/display"
    printf '%s\n' "$path" >"$run/winepath"
    touch "$run/ready"
    trap - EXIT
    exit 0
fi

# In the background, so a TERM from CTest reaches the trap at once.
status=0
"$wine" "$program" "$@" &
wait $! || status=$?
exit "$status"
