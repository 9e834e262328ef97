#!/usr/bin/env bash
# The help: its list of keys as kept in tests/e2e/expected/help.txt, byte for byte.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"

"$BUILD/vornal" --help >help.out || fail "--help must exit 0"
diff -u "$SRC/tests/e2e/expected/help.txt" help.out >help.diff || fail "--help changed: $(cat help.diff)"
echo "keys: passed"
