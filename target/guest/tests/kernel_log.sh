# SPDX-License-Identifier: MIT
# The runner's checks of the kernel log (sourced by /init).

# Reports that fail a test wherever they appear in the kernel log (4.4's
# lockdep reports begin "[ INFO: ...", later kernels' "WARNING: ...").
KERNEL_FAULTS='BUG:|WARNING:|\[ INFO: |INFO: trying to register non-static key|possible circular locking|invalid wait context|inconsistent lock state|possible recursive locking|lock held when returning|ODEBUG:|KASAN:|Oops|sleeping function called from invalid context|scheduling while atomic'
# A test names the warnings it provokes on purpose here, one text a line
# (lib.sh); the runner empties it before each test.
KERNEL_WARNINGS_EXPECTED=${KERNEL_WARNINGS_EXPECTED:-/tmp/kernel-warnings-expected}
export KERNEL_WARNINGS_EXPECTED

# kernel_log_clean LOG: succeeds when LOG reports no fault other than the
# expected warnings, each of which must be there: one warning report
# ("WARNING:" up to "---[ end trace") holding its text.  Prints the faults.
kernel_log_clean() {
	touch "$KERNEL_WARNINGS_EXPECTED"
	awk -v expected="$KERNEL_WARNINGS_EXPECTED" '
	function settle(i) {
		for (i = 1; i <= n; i++)
			if (!used[i] && index(report, want[i])) { used[i] = 1; return }
		printf "%s", report
	}
	BEGIN { while ((getline line <expected) > 0) want[++n] = line }
	/WARNING:/ { if (inside) settle(); inside = 1; report = "" }
	inside { report = report $0 "\n"; if (/---\[ end trace/) { settle(); inside = 0 }; next }
	{ print }
	END {
		if (inside) settle()
		for (i = 1; i <= n; i++)
			if (!used[i]) print "expected kernel warning not seen: " want[i]
	}' "$1" | grep -E "$KERNEL_FAULTS|^expected kernel warning not seen"
	[ $? -ne 0 ]
}
