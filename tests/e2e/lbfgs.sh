#!/usr/bin/env bash
# L-BFGS and encoders held for several iterations, end to end on 3 processes:
#   - a time-encoded L-BFGS inversion with new encoders every 2 iterations and a wavelet
#     estimate every 3: every file the same bit for bit on 1 and 3 threads per process; the
#     encoders drawn after iterations 2, 4 and 6 only; the memory cleared after each draw and
#     each estimate, with the reason, and nowhere else; the pairs formed in between, whose
#     quasi-Newton step is taken at its first trial;
#   - the same in frequency selection, the clans drawn every 3 iterations;
#   - one shot in one bundle, where the layout leaves every sum exact: the same bits on 1 process
#     as on 3;
#   - with LSEARCH=0 the bracketing starts from the quasi-Newton step;
#   - a failed line search clears the memory; every stage of tools/stages.sh starts empty;
#   - with the keys written out at their defaults the run is the one without them; the
#     conjugate gradient holds the encoders as L-BFGS does;
#   - --check names the optimizer, and the memory it announces is the run's.
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
small_par fwd.par "FWI=0"
run_vornal fwd 3 par=fwd.par

inv_lines=("FWI=1" "LSEARCH=1" "nbundles=2" "PRECND=2" "z_fix_v=3" "seed=5")
# inv NAME NP THREADS [LINES...]: an inversion writing inv/NAME*, its output in log/NAME.out.
inv() {
  local name="$1" np="$2" threads="$3"
  shift 3
  small_par "$name.par" "$@" "${inv_lines[@]}" "vel_out_file=inv/$name" "grd_ite_file=inv/${name}g" \
    "dat_Err_file=inv/${name}d" "vel_Err_file=inv/${name}v"
  OMP_NUM_THREADS="$threads" timeout 120 "${MPI[@]}" --bind-to none -np "$np" -x OMP_NUM_THREADS "$BUILD/vornal" \
    "par=$name.par" >"log/$name.out" 2>&1 || fail "$name: $(tail -n 5 "log/$name.out")"
}
same_files() { # A B [BUNDLES]: every file of run A is byte-identical to run B's
  local a="$1" b="$2" f n=0
  for f in inv/"$a"[gdv]B* inv/"$a"B*; do
    [ -e "$f" ] || continue
    cmp -s "$f" "inv/$b${f#inv/"$a"}" || fail "$f differs from inv/$b${f#inv/"$a"}"
    n=$((n + 1))
  done
  [ "$n" -ge 10 ] || fail "$a: only $n files compared"
}
lines_of() { grep -E "$2" "log/$1.out" | tr '\n' '|'; }

# ---- Time encoding, 7 iterations, new encoders every 2, a wavelet estimate every 3.
enc=("optimizer=lbfgs" "encode_every=2" "estimate_wavelet=3" "maxIter=7")
inv t1 3 1 "${enc[@]}"
inv t3 3 3 "${enc[@]}"
same_files t1 t3
# Draws after iterations 2, 4 and 6 (the one after 6 with the estimate in that model), the
# memory cleared after each and after the estimate of iteration 3; in between the pairs of
# iterations 1 and 5 give the directions of iterations 2 and 6.
[ "$(lines_of t1 '^encoders: ')" = "encoders: new draw after iteration 2 (every 2 iterations)|encoders: new draw after iteration 4 (every 2 iterations)|encoders: new draw after iteration 6 (every 2 iterations)|" ] ||
  fail "draws: $(lines_of t1 '^encoders: ')"
[ "$(lines_of t1 '^L-BFGS: memory cleared' | sed 's/): [0-9] pairs\? dropped/)/g')" = "L-BFGS: memory cleared after iteration 2 (new encoders)|L-BFGS: memory cleared after iteration 3 (a new wavelet estimate)|L-BFGS: memory cleared after iteration 4 (new encoders)|L-BFGS: memory cleared after iteration 6 (new encoders and a new wavelet estimate)|" ] ||
  fail "clears: $(lines_of t1 '^L-BFGS: memory cleared')"
[ "$(lines_of t1 '^L-BFGS direction' | sed 's/, gamma [-+.0-9E]*//g')" = "$(printf 'L-BFGS direction: %s|' 'the preconditioned gradient (memory empty)' '1 pair' 'the preconditioned gradient (memory empty)' 'the preconditioned gradient (memory empty)' 'the preconditioned gradient (memory empty)' '1 pair' 'the preconditioned gradient (memory empty)')" ] ||
  fail "directions: $(lines_of t1 '^L-BFGS direction')"
grep -q "^L-BFGS: memory of 5 pairs, empty at the start of the run (iterations 1..7)$" log/t1.out || fail "no start line"
grep -q "^L-BFGS: 2 pairs kept, 0 skipped (curvature not positive); memory cleared 4 times$" log/t1.out ||
  fail "summary: $(grep '^L-BFGS: [0-9]' log/t1.out)"
# The quasi-Newton iterations (2 and 6) take the step 1 at one trial; the others search the
# preconditioned gradient by the parabola.
[ "$(grep -c '^N1,N2, Stp_ini,Stp_fin, ratio  1  0   1.000E+00   1.000E+00 .*rule: sufficient decrease at the first step' log/t1.out)" -eq 2 ] ||
  fail "quasi-Newton steps: $(grep 'N1,N2' log/t1.out)"
/usr/bin/python3 - <<'PY' || fail "model error did not fall: $(od -An -f inv/t1vB2.dat)"
import struct
v = struct.unpack("8f", open("inv/t1vB2.dat", "rb").read())
assert v[-1] < 0.8 * v[0] and all(b < a for a, b in zip(v, v[1:])), v
PY

# ---- With LSEARCH=0 the bracketing and Brent's method start from the quasi-Newton step: its
# first trial is the step 1 once a pair is held (iterations 2 and 3), and the search goes on
# from there as the bracketing does (no rule of the parabola).
inv b 3 1 "LSEARCH=0" "optimizer=lbfgs" "encode_every=4" "maxIter=3"
[ "$(grep -c '^N1,N2, Stp_ini,Stp_fin, ratio  *[0-9]*  *[0-9]*   1.000E+00 ' log/b.out)" -eq 2 ] ||
  fail "LSEARCH=0: $(grep 'N1,N2' log/b.out)"
grep -q 'rule: ' log/b.out && fail "LSEARCH=0 searched by the parabola: $(grep 'N1,N2' log/b.out)"
grep -q "^L-BFGS: 2 pairs kept, 0 skipped (curvature not positive); memory cleared 0 times$" log/b.out ||
  fail "LSEARCH=0: $(grep '^L-BFGS: [0-9]' log/b.out)"

# ---- Frequency selection: the clans drawn every 3 iterations, the same bits on 1 and 3 threads.
small_par fwdw.par "FWI=0" "TOW=1" "slead=-20" "saptr=41" "nw=12" "csgout_file=obs/w"
run_vornal fwdw 3 par=fwdw.par
fsel=("optimizer=lbfgs" "encode_every=3" "maxIter=6" "TOW=1" "slead=-20" "saptr=41" "nw=12" "MUTE=2"
  "nclans_per_bundle=3" "csgin_file=obs/wS" "Derr_mode=0")
inv fs1 3 1 "${fsel[@]}"
inv fs3 3 3 "${fsel[@]}"
same_files fs1 fs3
[ "$(lines_of fs1 '^(encoders: |L-BFGS: memory cleared)' | sed 's/): [0-9] pairs\? dropped/)/g')" = "encoders: new draw after iteration 3 (every 3 iterations)|L-BFGS: memory cleared after iteration 3 (new encoders)|encoders: new draw after iteration 6 (every 3 iterations)|L-BFGS: memory cleared after iteration 6 (new encoders)|" ] ||
  fail "frequency selection: $(lines_of fs1 '^(encoders: |L-BFGS: memory cleared)')"

# ---- One shot in one bundle: the two other processes add zeros to every sum, so 1 process and
# 3 give the same bits (encoders, where there are several sources a bundle, are drawn from each
# process's own stream and differ).
one=("optimizer=lbfgs" "ns=1" "nbundles=1" "maxIter=4")
inv o1 1 1 "${one[@]}"
inv o3 3 2 "${one[@]}"
same_files o1 o3
[ "$(grep -c '^L-BFGS direction: [0-9] pair' log/o1.out)" -eq 3 ] || fail "one shot: $(lines_of o1 '^L-BFGS')"

# ---- A failed search (from the true model, where only rounding noise is left) clears the memory.
inv f 3 1 "optimizer=lbfgs" "maxIter=4" "PRECND=0" "vel_ini_file=model/true.bin"
grep -q "^L-BFGS: memory cleared after iteration 1 (a failed line search): 0 pairs dropped$" log/f.out ||
  fail "failed search: $(lines_of f '^(L-BFGS|line search)')"

# ---- Stages: each starts with an empty memory and says so.
small_par s.par "optimizer=lbfgs" "maxIter=4" "nbundles=6" "${inv_lines[@]}" "vel_out_file=inv/s" "dat_Err_file=inv/sd"
MPIRUN="${MPI[*]} -np 3" VORNAL="$BUILD/vornal" timeout 300 bash "$SRC/tools/stages.sh" -i 2,2 s.par 0 0 \
  >log/s.out 2>&1 || fail "stages: $(tail -n 5 log/s.out)"
[ "$(lines_of s '^L-BFGS: memory of')" = "L-BFGS: memory of 5 pairs, empty at the start of the run (iterations 1..2)|L-BFGS: memory of 5 pairs, empty at the start of the run (iterations 3..4)|" ] ||
  fail "stages: $(lines_of s '^L-BFGS: memory of')"
[ "$(lines_of s '^L-BFGS direction' | sed 's/, gamma [-+.0-9E]*//g')" = "$(printf 'L-BFGS direction: %s|' 'the preconditioned gradient (memory empty)' '1 pair' 'the preconditioned gradient (memory empty)' '1 pair')" ] ||
  fail "stages' directions: $(lines_of s '^L-BFGS direction')"

# ---- The defaults written out are the run without the keys; the conjugate gradient with
# encoders held for 2 iterations draws on the same schedule.
inv d0 3 1 "maxIter=3"
inv d1 3 1 "maxIter=3" "optimizer=cg" "lbfgs_memory=3" "encode_every=1"
same_files d0 d1
grep -qE '^(L-BFGS|encoders: )' log/d1.out && fail "defaults: $(grep -E '^(L-BFGS|encoders: )' log/d1.out)"
inv c2 3 1 "maxIter=5" "encode_every=2"
[ "$(lines_of c2 '^encoders: ')" = "encoders: new draw after iteration 2 (every 2 iterations)|encoders: new draw after iteration 4 (every 2 iterations)|" ] ||
  fail "cg draws: $(lines_of c2 '^encoders: ')"
grep -q '^L-BFGS' log/c2.out && fail "the conjugate gradient reports L-BFGS lines"

# ---- --check: the optimizer, the iterations that start with an empty memory (1, and after the
# draws of 2, 4, 6 and the estimates of 3 and 6: 3, 4, 5, 7), and rank 0's memory as the run's.
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" --check par=t1.par >log/check.out 2>&1 || fail "--check: $(tail -n 3 log/check.out)"
grep -qF "optimizer: L-BFGS with a memory of 5 pairs (10 model-sized arrays and the recursion's vector in double on rank 0, 0.115 MB, counted in its memory), the preconditioner (PRECND = 2) its first inverse Hessian;" log/check.out ||
  fail "--check: $(grep optimizer log/check.out)"
grep -qF "(in 5 of the iterations at least)" log/check.out || fail "--check: $(grep optimizer log/check.out)"
grep -qF "encoders: new ones every 2 iterations (encode_every) and after a failed line search" log/check.out ||
  fail "--check: $(grep encoders log/check.out)"
grep -qF "and 2 for the 5 iterations that start with an empty memory" log/check.out || fail "--check: $(grep expected log/check.out)"
# A strength estimate every 5 iterations clears the memory once more (after 5 iterations).
{ cat t1.par; echo "estimate_source_strength=5"; } >t1h.par
timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" --check par=t1h.par >log/check_h.out 2>&1 || fail "--check: $(tail -n 3 log/check_h.out)"
grep -qF "(in 6 of the iterations at least)" log/check_h.out || fail "--check with strengths: $(grep optimizer log/check_h.out)"
run=$(sed -n 's/^Proc id, memory(MB) for \[csg, fwi_optim, pml, fdtd\] & total: 0 [^ ]* \([^ ]*\) .*/\1/p' log/t1.out)
dry=$(sed -n 's/^  rank 0: [^ ]* \([^ ]*\) .*/\1/p' log/check.out)
awk -v a="$run" -v b="$dry" 'BEGIN { exit !(a - b < 0.0006 && b - a < 0.0006) }' ||
  fail "rank 0's fwi_optim: the run says $run MB, the check $dry MB"
cg=$(sed -n 's/^Proc id, memory(MB) for \[csg, fwi_optim, pml, fdtd\] & total: 0 [^ ]* \([^ ]*\) .*/\1/p' log/c2.out)
# 2 m + 2 = 12 model-sized arrays of 60 x 40 floats more than the conjugate gradient's.
awk -v a="$run" -v b="$cg" 'BEGIN { d = a - b - 12 * 2400 * 4e-6; exit !(d < 0.0006 && -d < 0.0006) }' ||
  fail "L-BFGS memory: $run MB against the conjugate gradient's $cg MB"
echo "lbfgs: passed"
