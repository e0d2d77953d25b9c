# SPDX-License-Identifier: MIT
# Builds the board's kernel into the cache, keyed by a hash of its inputs:
# this file, the config fragment, the kernel source package and the cross
# compiler.  Sourced by board.sh; needs ROOT, TORV_CACHE and JOBS.

KERNEL_SOURCE_TAR=/usr/src/linux-source-6.1.tar.xz
export ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-

kernel_key() {
	{
		cat "$ROOT/target/kernel.sh" "$ROOT/target/kernel.config"
		dpkg-query -W -f='${Package} ${Version}\n' linux-source-6.1
		arm-linux-gnueabi-gcc --version | head -n 1
	} | sha256sum | cut -c1-16
}

# Sets KDIR (the build tree: zImage, dtb, module build files).  Builds when
# the cache has no tree for the current key.
kernel_ensure() {
	local key dir
	key=$(kernel_key)
	dir=$TORV_CACHE/board/kernel-$key
	KDIR=$dir/out
	KSRC=$dir/linux-source-6.1
	mkdir -p "$TORV_CACHE/board"
	exec 9>"$TORV_CACHE/board/kernel.lock"
	flock 9
	if [ -f "$dir/done" ]; then
		exec 9>&-
		return 0
	fi
	rm -rf "$dir"
	mkdir -p "$dir"
	echo "board: building kernel $key (-j$JOBS)"
	local t0=$SECONDS
	tar -xJf "$KERNEL_SOURCE_TAR" -C "$dir"
	make -s -C "$KSRC" O="$KDIR" KCONFIG_ALLCONFIG="$ROOT/target/kernel.config" allnoconfig
	make -s -C "$KSRC" O="$KDIR" olddefconfig
	kernel_check_config "$KDIR/.config" || { exec 9>&-; return 1; }
	make -s -C "$KSRC" O="$KDIR" -j"$JOBS" zImage modules versatile-pb.dtb
	echo "$((SECONDS - t0))" >"$dir/build-seconds"
	touch "$dir/done"
	# Trees of earlier keys are not used again.
	find "$TORV_CACHE/board" -maxdepth 1 -name 'kernel-*' ! -path "$dir" -exec rm -rf {} +
	echo "board: kernel built in $((SECONDS - t0)) s"
	exec 9>&-
}

# Options drop silently when a dependency is missing: every line of the
# fragment must be in the final config.
kernel_check_config() {
	local line bad=0
	while IFS= read -r line; do
		case $line in
		CONFIG_*) grep -qxF "$line" "$1" || { echo "board: config lost $line" >&2; bad=1; } ;;
		"# CONFIG_"*" is not set")
			local opt=${line#\# }
			opt=${opt%% *}
			grep -q "^$opt=" "$1" && { echo "board: config keeps $opt" >&2; bad=1; } ;;
		esac
	done <"$ROOT/target/kernel.config"
	return $bad
}
