# SPDX-License-Identifier: MIT
# Builds the board's kernels into the cache, each keyed by a hash of its
# inputs: its recipe below, its config fragment, its source and the cross
# compiler.
# Sourced by board.sh; needs ROOT, TORV_CACHE and JOBS.
#
# Kernel trees live in $TORV_CACHE/board/linux-VERSION-KEY, each with its
# own lock file beside it.  Checkouts with other keys share the cache, so a
# tree is removed only when nobody has used it for KERNEL_KEEP_DAYS and its
# lock is free.

BOARD_KERNELS=${BOARD_KERNELS:-"4.4 6.1"}
KERNEL_KEEP_DAYS=${KERNEL_KEEP_DAYS:-3}
export ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-

# The 4.4 tarball is kept beside the checkouts (the main one's, for a
# worktree), not in git.
kernel_tarball_4_4() {
	local name=linux-4.4.155.tar.xz common d
	common=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
	for d in ${LINUX_4_4_DIR:-} "$ROOT/../shared/kernels" ${common:+"$(dirname "$common")/../shared/kernels"}; do
		[ -f "$d/$name" ] && { echo "$(cd "$d" && pwd)/$name"; return 0; }
	done
	echo "board: $name not found; put it and its .sha256 in ../shared/kernels beside" \
		"the checkout, or name their directory with LINUX_4_4_DIR=DIR (README: Set-up)" >&2
	return 1
}

# kernel_select VERSION: sets the recipe of one board kernel: KVER,
# KERNEL_TAR, KERNEL_FRAGMENT, KERNEL_SOURCE_ID, KMAKE (make and its
# arguments for the kernel and module builds).
kernel_select() {
	KVER=$1
	KMAKE=(make)
	case $1 in
	6.1)
		KERNEL_TAR=/usr/src/linux-source-6.1.tar.xz
		KERNEL_FRAGMENT=$ROOT/target/kernel.config
		KERNEL_SOURCE_ID=$(dpkg-query -W -f='${Package} ${Version}' linux-source-6.1)
		;;
	4.4)
		KERNEL_TAR=$(kernel_tarball_4_4) || return 1
		KERNEL_FRAGMENT=$ROOT/target/kernel-4.4.config
		KERNEL_SOURCE_ID=$(cut -d' ' -f1 "$KERNEL_TAR.sha256")
		# 4.4's dtc links only with -fcommon under current host compilers;
		# HOSTCFLAGS replaces 4.4's own host flags, so they are repeated.
		# Its module_init/module_exit aliases lack the attributes that GCC
		# >= 9 checks: two -Wmissing-attributes warnings in every module.
		# 4.4's W=1 still has -Wsign-compare, which 6.1's W=1 leaves out
		# and which 4.4's bitmap.h trips in every module.
		KMAKE+=("HOSTCFLAGS=-Wall -Wmissing-prototypes -Wstrict-prototypes -O2 -fomit-frame-pointer -std=gnu89 -fcommon"
			"KCFLAGS=-Wno-missing-attributes -Wno-sign-compare")
		;;
	*)
		echo "board: no kernel '$1' (one of: $BOARD_KERNELS)" >&2
		return 1
		;;
	esac
}

# The key covers the functions that make a tree (not comments, nor the
# cache's upkeep), the selected recipe, the fragment, source and compiler.
kernel_key() {
	{
		declare -f kernel_select kernel_build kernel_check_config
		echo "$KVER $KERNEL_SOURCE_ID ${KMAKE[*]}"
		cat "$KERNEL_FRAGMENT"
		arm-linux-gnueabi-gcc --version | head -n 1
	} | sha256sum | cut -c1-16
}

# kernel_ensure VERSION: sets KDIR (the build tree: zImage, dtb, module build
# files) and KTREE (its cache entry).  Builds when the cache has no tree for
# the current key.
kernel_ensure() {
	kernel_select "$1" || return 1
	local key dir
	key=$(kernel_key)
	dir=$TORV_CACHE/board/linux-$KVER-$key
	KTREE=$dir
	KDIR=$dir/out
	mkdir -p "$TORV_CACHE/board"
	exec 9>"$dir.lock"
	flock 9
	touch "$dir.used"
	if [ ! -f "$dir/done" ]; then
		echo "== board: building Linux $KVER into the cache (once for each recipe; minutes)"
		kernel_build "$dir" "$key" || { exec 9>&-; return 1; }
	fi
	exec 9>&-
	kernel_prune
}

# kernel_build DIR KEY: a clean build of the selected kernel (lock held).
kernel_build() {
	local dir=$1 src=$1/src t0=$SECONDS
	rm -rf "$dir"
	mkdir -p "$src"
	echo "board: building Linux $KVER, key $2 (-j$JOBS)"
	if [ "$KVER" = 4.4 ]; then
		(cd "$(dirname "$KERNEL_TAR")" && sha256sum --quiet -c "$KERNEL_TAR.sha256") ||
			{ echo "board: $KERNEL_TAR does not match its sha256" >&2; return 1; }
	fi
	tar -xJf "$KERNEL_TAR" -C "$src" --strip-components=1
	# The compiler's warnings about the kernel's own sources go to the log.
	local log=$dir/build.log
	{
		"${KMAKE[@]}" -s -C "$src" O="$KDIR" KCONFIG_ALLCONFIG="$KERNEL_FRAGMENT" allnoconfig &&
			"${KMAKE[@]}" -s -C "$src" O="$KDIR" olddefconfig
	} >"$log" 2>&1 || { tail -n 20 "$log" >&2; return 1; }
	kernel_check_config "$KDIR/.config" || return 1
	"${KMAKE[@]}" -s -C "$src" O="$KDIR" -j"$JOBS" zImage modules versatile-pb.dtb >>"$log" 2>&1 ||
		{ tail -n 20 "$log" >&2; echo "board: Linux $KVER failed to build (log: $log)" >&2; return 1; }
	echo "$((SECONDS - t0))" >"$dir/build-seconds"
	touch "$dir/done"
	echo "board: Linux $KVER built in $((SECONDS - t0)) s"
}

# Removes kernel trees unused for KERNEL_KEEP_DAYS whose lock nobody holds.
# Trees of the older layout (kernel-KEY, one lock for all) count from their
# build.
kernel_prune() {
	local tree stamp lock
	for tree in "$TORV_CACHE"/board/linux-*-* "$TORV_CACHE"/board/kernel-*; do
		[ -d "$tree" ] || continue
		case $tree in
		*/kernel-*) stamp=$tree/done lock=$TORV_CACHE/board/kernel.lock ;;
		*) stamp=$tree.used lock=$tree.lock ;;
		esac
		[ -e "$stamp" ] || stamp=$tree
		[ -n "$(find "$stamp" -maxdepth 0 -mtime +"$KERNEL_KEEP_DAYS")" ] || continue
		(
			flock -n 9 || exit 0
			echo "board: removing $(basename "$tree"), unused for $KERNEL_KEEP_DAYS days"
			rm -rf "$tree" "$tree.used"
		) 9>"$lock"
	done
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
	done <"$KERNEL_FRAGMENT"
	return $bad
}
