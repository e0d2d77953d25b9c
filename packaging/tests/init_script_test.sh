#!/bin/sh
# SPDX-License-Identifier: MIT
# init_script_test.sh BUILD WORK: ptzd's init script, installed from BUILD
# into the prefix WORK/prefix (so its settings are WORK/prefix/etc/default/
# ptzd), drives a stand-in ptzd that runs until SIGTERM, or ends at once
# when told to fail.
set -u
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --component system --prefix "$prefix" >/dev/null || exit 1
init=$prefix/etc/init.d/ptzd
mkdir -p "$prefix/bin" "$prefix/etc/default"
# Like ptzd, whose event loop renames its thread, its name in /proc is not
# "ptzd"; its command line starts with the path it was started by.
cat >"$prefix/bin/ptzd" <<'EOT'
#!/bin/bash
echo "started with $*"
case " $* " in *" --fail "*) echo "cannot open the bus"; exit 1 ;; esac
exec -a "$0" bash -c 'trap "echo stopping on signal 15; exit 143" TERM; while :; do sleep 0.1; done'
EOT
chmod +x "$prefix/bin/ptzd"
settings() {
	printf 'PTZD_LOG=%s\nPTZD_PIDFILE=%s\nPTZD_STATE_DIR=%s\nPTZD_OPTS="%s"\n' \
		"$work/ptzd.log" "$work/run/ptzd.pid" "$work/state" "$1" >"$prefix/etc/default/ptzd"
}

failed=0
# step WANT_STATUS WANT_TEXT ARGS...: the init script's status and output.
step() {
	want_rc=$1 want=$2
	shift 2
	out=$("$init" "$@" 2>&1)
	rc=$?
	case $out in
	*"$want"*) [ $rc = "$want_rc" ] && { echo "ok   $* -> $rc: $want"; return; } ;;
	esac
	echo "FAIL $*: status $rc, '$out'; wanted $want_rc, '$want'"
	failed=1
}
settings "--id 4600"
step 3 "ptzd is not running" status
step 0 "ptzd started (pid" start
step 0 "ptzd is running (pid $(cat "$work/run/ptzd.pid"))" status
step 0 "ptzd is already running" start
[ "$(pgrep -fc "$prefix/bin/ptzd")" = 1 ] || { echo "FAIL more than one ptzd"; failed=1; }
grep -q "started with --id 4600" "$work/ptzd.log" || { echo "FAIL PTZD_OPTS not passed"; failed=1; }
[ -d "$work/state" ] || { echo "FAIL no state directory"; failed=1; }
step 0 "ptzd stopped" stop
grep -q "stopping on signal 15" "$work/ptzd.log" || { echo "FAIL not stopped by SIGTERM"; failed=1; }
[ ! -e "$work/run/ptzd.pid" ] || { echo "FAIL pid file left"; failed=1; }
step 3 "ptzd is not running" status
step 0 "ptzd is not running" stop
# A pid file naming another program is not ptzd's.
sleep 30 &
other=$!
echo $other >"$work/run/ptzd.pid"
step 3 "ptzd is not running" status
step 0 "ptzd is not running" stop
kill -0 $other 2>/dev/null || { echo "FAIL stop killed another program"; failed=1; }
kill $other
settings "--fail"
step 1 "ptzd: failed to start" start
[ ! -e "$work/run/ptzd.pid" ] || { echo "FAIL pid file left after a failed start"; failed=1; }
step 2 "usage:" reload
exit $failed
