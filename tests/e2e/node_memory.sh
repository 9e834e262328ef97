#!/usr/bin/env bash
# The memory check of set-up adds up the processes that share a node: a run whose every process
# needs 0.4 of the node's memory fits one process but not three on one node, and stops at
# set-up with the node's sum, before anything large is allocated. --check of a run that fits
# prints the sum per node.
# Catches: each process compared with the whole node alone (three would start and swap or be
# killed by the kernel later).
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
"$BUILD/make_example_models" --nx 40 --nz 40 --dx 10 --true model/true.bin --start model/start.bin >/dev/null

# What the node holds for the job, as the program counts it: physical memory, or the control
# group's limit when lower.
mem=$(($(getconf _PHYS_PAGES) * $(getconf PAGE_SIZE)))
if [ -r /sys/fs/cgroup/memory.max ] && grep -qE '^[0-9]+$' /sys/fs/cgroup/memory.max; then
  cg=$(cat /sys/fs/cgroup/memory.max)
  [ "$cg" -lt "$mem" ] && mem=$cg
fi
# Forward modelling of a 40 x 40 model with 36 receivers: per time step the saved ring (608
# floats) and the simulated and observed traces (72) are most of it, 2720 bytes a step.
nt=$((mem * 4 / 10 / 2720))
small_par fwd.par "FWI=0" "nx=40" "nz=40" "npml=10" "ns=3" "s1=5" "ds=15" "ng=36" "g1=3" "nt=$nt"
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" --check par=fwd.par >log/big.out 2>&1 && fail "three processes of 0.4 of the node each were accepted"
grep -q "^vornal: out of memory: .* (the 3 processes on node .*, ranks from 0, need at least [0-9]* MB together; the node holds [0-9]* MB)$" log/big.out ||
  fail "no stop naming the node's sum: $(head -c 600 log/big.out)"
[ "$(grep -c 'out of memory' log/big.out)" -eq 1 ] || fail "the stop is printed more than once: $(cat log/big.out)"

# A run that fits: --check prints the sum of the memory lines of the node's processes.
small_par ok.par "FWI=0" "nx=40" "nz=40" "npml=10" "ns=3" "s1=5" "ds=15" "ng=36" "g1=3"
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" --check par=ok.par >log/ok.out 2>&1 || fail "check: $(tail -n 5 log/ok.out)"
/usr/bin/python3 - <<'PY' || fail "node sum: $(grep -E 'rank [0-9]:|node' log/ok.out)"
import re
text = open("log/ok.out").read()
ranks = [float(m) for m in re.findall(r"^  rank \d: [0-9. ]* total ([0-9.]+)$", text, re.M)]
node = re.findall(r"^  node \S+ \(ranks 0\.\.2\): ([0-9.]+), of ([0-9.]+) the node holds \(([0-9.]+) available now\)$", text, re.M)
assert len(ranks) == 3 and len(node) == 1, (ranks, node)
assert abs(float(node[0][0]) - sum(ranks)) < 0.002, (node, ranks)
assert float(node[0][2]) <= float(node[0][1]), node
PY
echo "node_memory: passed"
