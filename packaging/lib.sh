# SPDX-License-Identifier: MIT
# Shell helpers of the packaging scripts (sourced).

# deb_root_install INSTDIR ADMINDIR ARCH DEB...: installs the packages into
# INSTDIR with dpkg, its database in ADMINDIR. The database first learns the
# C runtime that the root already has, which the packages depend on: for
# this machine's architecture the packages installed here, for a cross
# architecture the cross toolchain's packages (NAME-ARCH-cross), whose
# libraries a board's root holds. dpkg then checks every Depends for real.
deb_root_install() {
	local instdir=$1 admindir=$2 arch=$3 deb name version
	shift 3
	mkdir -p "$instdir" "$admindir"/{info,updates,triggers}
	: >"$admindir/status"
	: >"$admindir/available"
	local host_arch
	host_arch=$(dpkg --print-architecture)
	[ "$arch" = "$host_arch" ] || echo "$arch" >"$admindir/arch"
	for name in $(for deb in "$@"; do dpkg-deb -f "$deb" Depends; done | tr ',|' '\n\n' |
		sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sort -u); do
		case $name in pantilt-*) continue ;; esac
		if [ "$arch" = "$host_arch" ]; then
			dpkg-query -s "$name" 2>/dev/null >>"$admindir/status" || continue
		else
			version=$(dpkg-query -W -f='${Version}' "$name-$arch-cross" 2>/dev/null) || continue
			printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: same\nVersion: %s\nMaintainer: none\nDescription: %s as the root holds it\n' \
				"$name" "$arch" "$version" "$name" >>"$admindir/status"
		fi
		echo >>"$admindir/status"
	done
	local force=()
	[ "$(id -u)" = 0 ] || force=(--force-not-root)
	PATH=$PATH:/usr/sbin:/sbin dpkg --instdir="$instdir" --admindir="$admindir" --log=/dev/null \
		"${force[@]}" -i "$@"
}
