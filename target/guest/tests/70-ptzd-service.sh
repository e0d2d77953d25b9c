# SPDX-License-Identifier: MIT
# ptzd as the runtime package installs it: started and stopped by its init
# script with the defaults, answering the example client, whose move ends
# where it asked; the example daemons talk over the bus.
. /tests/lib.sh
[ -x /etc/init.d/ptzd ] || { echo "no init script in this root"; exit 77; }
[ -f /modules/pantilt.ko ] || { echo "no pantilt.ko in this build"; exit 77; }
pantilt_fresh
mkdir -p /etc/default
echo 'PTZD_LOG=/tmp/ptzd-service.log' >/etc/default/ptzd
steps() { pantiltctl "$@" status | sed -n 's/^steps //p'; }

echo "-- the init script starts ptzd"
check "start" /etc/init.d/ptzd start
expect "status: running" "ptzd is running (pid" /etc/init.d/ptzd status
expect "a second start keeps the first" "ptzd is already running" /etc/init.d/ptzd start
check "one ptzd" test "$(pidof ptzd | wc -w)" = 1
check "presets where the package puts them" test -d /var/lib/ptzd
sleep 1

echo "-- the example client moves X"
ptzd-client --timeout 30000 move-to 300 >/tmp/client.out 2>&1
check "the client's move succeeds" test $? = 0
sed 's/^/  client: /' /tmp/client.out
expect "move to 300 ends at 300" "end of move: result 0 (ok), position 300" cat /tmp/client.out
check "device says 300" test "$(steps)" = 300
expect "status of Y" "answer: result 0 (ok), position 0" ptzd-client --axis y status

echo "-- the example daemons"
echod --count 3 >/tmp/echod.out 2>&1 &
ECHO=$!
sleep 1
ticker --interval 300 --count 8 >/tmp/ticker.out 2>&1
check "ticker ends" test $? = 0
wait $ECHO
check "echod ends after 3 answers" test $? = 0
expect "ticker hears the answers" 'answered "echo: tick' cat /tmp/ticker.out

echo "-- the init script stops ptzd"
PID=$(cat /var/run/ptzd.pid)
check "stop" /etc/init.d/ptzd stop
check "ptzd gone" fails kill -0 "$PID" 2>/dev/null
/etc/init.d/ptzd status >/tmp/status.out
check "status: not running, 3" test $? = 3
expect "it stopped on SIGTERM" "stopping on signal 15" cat /tmp/ptzd-service.log
rm -f /etc/default/ptzd
for pid in $(pidof ptzd); do kill "$pid"; done
finish
