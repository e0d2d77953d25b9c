# SPDX-License-Identifier: MIT
# One boot of the power-cut test (board_mode=powercut, driven by
# target/powercut.sh on the host): mounts the SD card's ext4, reports the
# preset file and what ptzd makes of it, then saves presets through ptzd in
# a loop until the host cuts the power.  Save N stores X's position
# pos(N) = N / 12 % 1000 + 1 under preset N % 12, so every save changes the
# file.  board_seq is the first N of this boot; board_final=1 reports only,
# then unmounts and ends the board cleanly.
# Lines for the host go through host_note ("PC ..."): they have reached the
# host when the call returns, and nothing is sent after a save's "REQ" line
# before its answer is read.
. /tests/lib.sh
note() { host_note PC "$@"; }
fail() {
	note FAIL "$@"
	guest_exit 1
}
seq=${board_seq:-0}
PTZD_ID=4600 LISTENER=7001 SENDER=7002 SAVE=4605 GOTO=4604 STATUS=/tmp/status
SD=/tmp/sd F=/tmp/sd/presets

modload qx_hrtimer
modload dms_router
insmod /modules/pantilt.ko $PANTILT_X CONFIG_Y_MOTOR_SUPPORT=0 || fail "pantilt does not load"
# The card appears once the MMC core has probed it.
i=0
while [ ! -b /dev/mmcblk0 ]; do
	[ $i -lt 100 ] || fail "no SD card"
	sleep 0.1
	i=$((i + 1))
done
mkdir -p $SD
mount -t ext4 /dev/mmcblk0 $SD || fail "the SD card's ext4 does not mount"
if [ -f $F ]; then
	note FILE "$(hexdump -v -e '1/1 "%02x"' $F)"
else
	note FILE none
fi

le16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
# req MID TOKEN BODY: a request for axis X, answered to the listener.
req() { dms send --as $SENDER --to $PTZD_ID --wait 0 "$1" "hex:0100$(le16 "$2")591b0000$3" >/dev/null; }
# answer TOKEN MID: the status line answering it, once there.
answer() {
	local i=0 want
	want="hex 0100$(le16 "$1")$(le16 "$2")"
	while [ $i -lt 600 ]; do
		grep "$want" $STATUS && return 0
		sleep 0.05
		i=$((i + 1))
	done
	return 1
}
# field LINE FROM: the signed 16-bit field at byte FROM of a status line.
field() {
	local hex=${1##*hex } v
	v=$((0x$(echo "$hex" | cut -c$(($2 * 2 + 3))-$(($2 * 2 + 4)))$(echo "$hex" | cut -c$(($2 * 2 + 1))-$(($2 * 2 + 2)))))
	[ $v -ge 32768 ] && v=$((v - 65536))
	echo $v
}

dms listen --as $LISTENER 4610 >$STATUS 2>/dev/null &
ptzd --id $PTZD_ID --presets $F >/tmp/ptzd.out 2>&1 &
PTZD=$!
i=0
# A generous bound: 6.1 with KASAN on a busy host starts ptzd slowly.
until grep -qs "$F" /tmp/ptzd.out; do
	[ $i -lt 600 ] || fail "ptzd reported nothing about $F"
	sleep 0.1
	i=$((i + 1))
done
note PTZD "$(grep "$F" /tmp/ptzd.out | head -n 1)"

# ptzd holds what the file says: recall the preset saved last.
if [ "$seq" -gt 0 ]; then
	last=$((seq - 1))
	req $GOTO 60000 "$(printf '%02x' $((last % 12)))000000"
	line=$(answer 60000 0) || fail "no end of the go-to of preset $((last % 12))"
	note GOTO $((last % 12)) "$(field "$line" 8)"
fi

if [ "${board_final:-0}" = 1 ]; then
	kill $PTZD
	wait $PTZD
	umount $SD || fail "the SD card does not unmount"
	note DONE
	guest_exit 0
fi

n=$seq
moved=-1
while :; do
	pos=$((n / 12 % 1000 + 1))
	if [ $pos != $moved ]; then
		pantiltctl move --to $pos --wait || fail "X does not move to $pos"
		moved=$pos
	fi
	token=$((n & 65535))
	note REQ $n
	req $SAVE $token "$(printf '%02x' $((n % 12)))000000"
	line=$(answer $token $SAVE) || fail "save $n not answered"
	result=$(field "$line" 6)
	[ "$result" = 0 ] || fail "save $n answered $result"
	note ACK $n
	n=$((n + 1))
done
