# SPDX-License-Identifier: MIT
# 60-ptzd.sh again with ptzd, dms and pantiltctl and the libraries built
# against musl.
. /tests/lib.sh
musl_env || exit 1
. /tests/60-ptzd.sh
