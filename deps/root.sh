# SPDX-License-Identifier: MIT
# The one way the scripts change the system (install packages, add the
# armel architecture, refresh apt's lists). Sourced by dev and target/.

# True when as_root can run a command: we are root, or sudo is installed.
can_be_root() {
	[ "$(id -u)" = 0 ] || command -v sudo >/dev/null
}

# root_instructions COMMAND-LINE...: what a person must run as root when
# we cannot.
root_instructions() {
	printf '== needs root, and sudo is not installed; as root, run:\n'
	printf '==     %s\n' "$@"
	printf '== then start again\n'
}

# as_root COMMAND...: says what it runs, then runs it as root: directly
# when root, through sudo otherwise (sudo asks for a password on the
# terminal when it needs one). Without sudo it says what to run and fails.
as_root() {
	if [ "$(id -u)" = 0 ]; then
		printf '== as root: %s\n' "$*"
		"$@"
	elif command -v sudo >/dev/null; then
		printf '== as root through sudo: %s\n' "$*"
		sudo "$@"
	else
		root_instructions "$*"
		return 1
	fi
}
