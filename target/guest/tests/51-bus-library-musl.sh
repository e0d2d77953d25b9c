# SPDX-License-Identifier: MIT
# 50-bus-library.sh again with the libraries and the dms tool built against
# musl.
. /tests/lib.sh
musl_env || exit 1
. /tests/50-bus-library.sh
