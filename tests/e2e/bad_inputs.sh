#!/usr/bin/env bash
# Bad input on 3 processes: every case must end within seconds with a non-zero status and one
# clear line on standard output naming the key, file or value at fault, and must leave every
# file of the earlier good runs as it was (the logs only grow).
BUILD="$1"
SRC="$2"
source "$SRC/tests/support/e2e_common.sh"
make_inputs
mkdir -p obs12 # f0 = 12: the gathers live under obs12/

run_ok() { # name parfile [args...]: a run that must succeed
  local name="$1" par="$2"
  shift 2
  timeout 120 "${MPI[@]}" -np 3 "$BUILD/vornal" "par=$par" "$@" >"log/$name.out" 2>&1 ||
    fail "good run $name: $(tail -n 5 "log/$name.out")"
}

# Parameter files: a base plus lines that stand above it (the first line holding a key wins, so
# a line put first overrides the base, while a line appended to it would not).
with() { # out base [lines...]
  local out="$1" base="$2"
  shift 2
  { printf '%s\n' "$@"; cat "$base"; } >"$out"
}

# ---- Good runs: gathers (time domain, windowed and spectra), models, gradients, histories.
small_par fwd.par "FWI=0"
run_ok fwd fwd.par
with fwdwin.par fwd.par "TOW=1" "slead=-20" "saptr=41" "nw=10"
run_ok fwdwin fwdwin.par
small_par inv.par "FWI=1" "nbundles=2" "maxIter=1" "vel_out_file=inv/vel" "grd_ite_file=inv/grd" \
  "dat_Err_file=inv/derr" "vel_Err_file=inv/verr"
run_ok inv inv.par
# Frequency selection: receiver windows and fewer bundles than sources; each process reads the
# recorded spectra of its own sources at set-up.
with sel.par inv.par "TOW=1" "slead=-20" "saptr=41" "nw=10" "csgin_file=obs/csgS" "vel_out_file=inv/sel" \
  "grd_ite_file=n/a" "dat_Err_file=inv/selerr" "vel_Err_file=n/a" "nclans_per_bundle=3"
run_ok sel sel.par
for f in obs12/csg1.bin obs12/csgS1.bin inv/velB2_1.dat inv/grdB2_1.dat inv/derrB2.dat inv/selB2_1.dat; do
  [ -s "$f" ] || fail "good runs: $f missing"
done
# With 2 bundles on 3 processes rank 0 owns none and rank 2 owns bundle 2 (sources 4..6).
grep -A1 "bi1, bi2" log/vornal2.log | tail -n 1 | grep -Eq '^ +2 +2 +2$' || fail "rank 2 should own bundle 2"

find . -type f ! -path './log/*' | sort | xargs sha256sum >"$WORK/../vornal-bad-inputs.$$.sums"
SUMS="$WORK/../vornal-bad-inputs.$$.sums"
trap 'rm -rf "$WORK" "$SUMS"' EXIT
declare -A log_size
for f in log/vornal*.log; do log_size[$f]=$(stat -c %s "$f"); done

# ---- Inputs for the file cases, made after the checksums.
head -c $((60 * 40 * 4 - 400)) model/start.bin >model/short.bin
{ cat model/start.bin; head -c 480 model/true.bin; } >model/long.bin # three columns of nz = 40 more
{ cat model/start.bin; head -c 400 model/true.bin; } >model/scrambled.bin # 2.5 columns more
mkdir -p short12 sel12 big nolog dirs12
cp obs12/csg?.bin dirs12/
rm dirs12/csg4.bin
mkdir dirs12/csg4.bin # a directory where a gather belongs
mkdir -p nolog/obs12 # there only the log directory is missing
cp obs12/csg?.bin short12/
head -c $((400 * 56 * 4 - 4)) obs12/csg2.bin >short12/csg2.bin
cp obs12/csgS?.bin sel12/
rm sel12/csgS5.bin # source 5 belongs to rank 2
printf '\001\000\000\000\002\000\000\000' >fsel_short.bin # 2 of the 10 integers of bundle 1
for i in $(seq 40); do printf '\011\000\000\000'; done >fsel_clan.bin # clan 9 of 2, both blocks of maxIter=1
seq 10 >model/short_wb.txt
printf '5\n6\n1O\n' >model/bad_wb.txt # a letter O for a zero
: >model/empty_wavelet.bin

# ---- The table: name | fragments that the output must contain (';' separates them) | parameter
# file | extra arguments. Each parameter file is the base with override lines on top.
with p_nx_abc.par inv.par "nx=abc"
with p_nx_blank.par inv.par "nx = 60"
with p_nx0.par inv.par "nx=0"
with p_nt2.par inv.par "nt=2"
with p_dt.par inv.par "dt=-1"
with p_lx3.par inv.par "FDhalfw=3"
with p_npml0.par inv.par "npml=0"
with p_vmin.par inv.par "vmin=4000"
with p_nb0.par inv.par "nbundles=0"
with p_cg0.par inv.par "CGreset=0"
with p_fwi.par inv.par "FWI=x"
with p_tow.par inv.par "TOW=300"
with p_s1.par inv.par "s1=0"
with p_ds.par inv.par "ds=12"
with p_zs.par inv.par "zs=41"
with p_zs2.par inv.par "zs=41" "FREESURF=2"
with p_zg.par inv.par "zg=0"
with p_dg0.par inv.par "dg=0"
with p_dx.par inv.par "dx=0"
with p_f0.par inv.par "f0=0"
with p_ng.par inv.par "ng=59"
with f_start.par inv.par "vel_ini_file=model/missing_start.bin"
with f_true.par inv.par "vel_tru_file=model/missing_true.bin"
with f_dir.par inv.par "vel_ini_file=model"
with f_gather.par inv.par "csgin_file=nodata/csg"
with f_gdir.par inv.par "csgin_file=dirs/csg"
with f_wavelet.par inv.par "srcwvlt_file=model/missing_wavelet.bin"
with f_wb.par inv.par "z_fix_v=3" "waterbottom_file=model/missing_wb.txt"
with f_fsel.par sel.par "freq_encod_file=missing_fsel.bin"
with s_start.par inv.par "vel_ini_file=model/short.bin"
with s_gather.par inv.par "csgin_file=short/csg"
with s_fsel.par sel.par "freq_encod_file=fsel_short.bin"
with b_fsel.par sel.par "freq_encod_file=fsel_clan.bin"
with s_wb.par inv.par "z_fix_v=3" "waterbottom_file=model/short_wb.txt"
with b_wb.par inv.par "z_fix_v=3" "waterbottom_file=model/bad_wb.txt"
with s_wavelet.par inv.par "srcwvlt_file=model/empty_wavelet.bin"
with o_csgout.par fwd.par "csgout_file=nodir/csg"
with o_velout.par inv.par "vel_out_file=nodir/vel" "dat_Err_file=n/a" "vel_Err_file=n/a"
with r_rank2.par sel.par "csgin_file=sel/csgS"
with x_cont.par inv.par "extIter=3" "vel_out_file=n/a"
with p_unstable.par inv.par "dt=0.0016" # 3500*0.0016/10 = 0.56, above the eighth-order limit 0.5546
# Set-up stops of runs that would otherwise end with status 0 and a meaningless result.
nan_at() { # file index [bytes]: the float at index (from 0) becomes a NaN, or the 4 bytes given
  printf "${3:-\\000\\000\\300\\177}" | dd of="$1" bs=4 seek="$2" conv=notrunc status=none
}
grep -v '^ds=' inv.par >k_ds.par
{ echo "vel_init_file=model/start.bin"; grep -v '^vel_ini_file=' inv.par; } >k_typo.par
cp model/start.bin model/nan_start.bin
nan_at model/nan_start.bin $((6 * 40 + 4)) # XFAST=F: x = 7, z = 5
cp model/true.bin model/inf_true.bin
nan_at model/inf_true.bin $((59 * 40 + 39)) '\000\000\200\377' # -inf at x = 60, z = 40
cp obs12/csg_SrcWvlt.bin model/inf_wavelet.bin
nan_at model/inf_wavelet.bin 49 '\000\000\200\177' # +inf at sample 50
mkdir -p nan12 nanS12
cp obs12/csg?.bin nan12/
nan_at nan12/csg5.bin $((6 * 400 + 99)) # source 5, read by rank 2 alone: trace 7, sample 100
cp obs12/csgS?.bin nanS12/
nan_at nanS12/csgS2.bin $((2 * 20 + 3)) # source 2 (rank 1): trace 3, value 4 of 2*nw = 20
{ for i in $(seq 20); do printf '\001\000\000\000'; done; for i in $(seq 20); do printf '\011\000\000\000'; done; } >fsel_block2.bin
with n_csgin.par inv.par "csgin_file=n/a"
with n_windows.par inv.par "TOW=1" "nbundles=6"
with n_nwfwd.par fwdwin.par "nw=200"
with n_nanstart.par inv.par "vel_ini_file=model/nan_start.bin"
with n_inftrue.par inv.par "vel_tru_file=model/inf_true.bin"
with n_infwav.par inv.par "srcwvlt_file=model/inf_wavelet.bin"
with n_nangather.par inv.par "csgin_file=nan/csg"
with n_nanspec.par sel.par "csgin_file=nanS/csgS"
with n_collide.par inv.par "grd_ite_file=inv/vel"
with n_collide_err.par inv.par "vel_Err_file=inv/derr"
with n_extiter.par inv.par "extIter=-1"
with n_npml.par inv.par "npml=2147483647"
with n_nt.par inv.par "nt=2147483647"
with n_fsel2.par sel.par "freq_encod_file=fsel_block2.bin"
with p_cpml.par inv.par "CPML=2"
with p_lsearch.par inv.par "LSEARCH=2"
# The optimizer and the encoders' period.
with p_optimizer.par inv.par "optimizer=newton"
with p_lbfgsmem.par inv.par "optimizer=lbfgs" "lbfgs_memory=0"
with p_encode.par inv.par "encode_every=0"
# The data selection and the wavelet estimate.
with d_encoded.par inv.par "mute_v=2000" "offset_max=200"
with d_offneg.par inv.par "nbundles=6" "offset_min=-10"
with d_offorder.par inv.par "nbundles=6" "offset_min=600" "offset_max=500"
with d_mutev.par inv.par "nbundles=6" "mute_v=0"
with d_taper.par inv.par "nbundles=6" "mute_t0=0.05" "mute_len=0.3" "mute_taper=0.2"
with d_empty.par inv.par "nbundles=6" "offset_min=5000"
with d_estimate.par inv.par "estimate_wavelet=-2"
with p_smooth.par inv.par "smooth_z=-20"
# Files read scrambled: a model of 2.5 columns more than nx*nz, recorded gathers made with
# nt = 400 read with nt = 399 (a whole number of the run's traces only by accident).
with s_scrambled.par inv.par "vel_ini_file=model/scrambled.bin"
with s_nt.par inv.par "nt=399"
# The misfit kinds.
with m_name.par inv.par "misfit=l2"
with m_sel.par sel.par "misfit=correlation"
with m_eps.par inv.par "misfit=gain" "eps_misfit=-0.1"
# The strength of every source: a file of another length, a value not finite, not positive.
/usr/bin/python3 - <<'PY'
import numpy as np
good = np.array([1.0, 0.8, 1.2, 1.5, 0.6, 1.1], "<f4")
good[:5].tofile("model/h_short.bin")
for name, i, v in (("nan", 3, np.nan), ("inf", 2, np.inf), ("zero", 4, 0.0), ("negative", 6, -0.5)):
    h = good.copy()
    h[i - 1] = v
    h.tofile(f"model/h_{name}.bin")
good.tofile("inv/velB2_0_strength.bin")  # where the run's first strength estimate goes
PY
with h_short.par inv.par "source_strength_file=model/h_short.bin"
with h_missing.par inv.par "source_strength_file=model/h_none.bin"
for v in nan inf zero negative; do with "h_$v.par" inv.par "source_strength_file=model/h_$v.bin"; done
with h_estimate.par inv.par "estimate_source_strength=-1"
with h_collide.par inv.par "estimate_source_strength=2" "source_strength_file=inv/velB2_0_strength.bin"

cases=(
  "nx_abc|key nx;abc|p_nx_abc.par"
  "nx_blanks|key nx;= 60|p_nx_blank.par"
  "nx_zero|key nx: 0|p_nx0.par"
  "nt_two|key nt: 2|p_nt2.par"
  "dt_negative|key dt: -1|p_dt.par"
  "stencil|key FDhalfw: 3|p_lx3.par"
  "npml_zero|key npml: 0|p_npml0.par"
  "vmin_above_vmax|key vmin: 4000;vmax = 3500|p_vmin.par"
  "no_bundles|key nbundles: 0|p_nb0.par"
  "cg_reset|key CGreset: 0|p_cg0.par"
  "fwi_letter|key FWI;x|p_fwi.par"
  "tow_int8|key TOW;300|p_tow.par"
  "first_source|key s1: 0|p_s1.par"
  "source_spacing|key ds: 12;s1+(ns-1)*ds = 6+(6-1)*12 = 66|p_ds.par"
  "source_row|key zs: 41 (the source row must lie in 1..40)|p_zs.par"
  "source_row_lowered|key zs: 41;FREESURF = 2|p_zs2.par"
  "receiver_row|key zg: 0|p_zg.par"
  "receiver_step|key dg: 0|p_dg0.par"
  "receivers_past_edge|key dg: 1;g1+(ng-1)*dg = 3+(59-1)*1 = 61|p_ng.par"
  "dx_zero|key dx: 0|p_dx.par"
  "f0_zero|key f0: 0|p_f0.par"
  "cmdline_value|key nbundles on the command line;abc|inv.par|nbundles=abc"
  "cmdline_tow|key TOW on the command line;-129|inv.par|TOW=-129"
  "continued_no_model|extIter = 3;vel_out_file|x_cont.par"
  "missing_parfile|nonexistent.par|nonexistent.par"
  "empty_parfile_name|cannot open parameter file (the name is empty)|"
  "parfile_is_directory|parameter file model|model"
  "missing_start|model/missing_start.bin|f_start.par"
  "missing_true|model/missing_true.bin|f_true.par"
  "model_is_directory|IO_model error!;model file model: is a directory|f_dir.par"
  "missing_gather|read error read_binfile_r2;nodata12/csg|f_gather.par"
  "gather_is_directory|read error read_binfile_r2;dirs12/csg4.bin: is a directory|f_gdir.par"
  "missing_wavelet|read error read_binfile_r1;model/missing_wavelet.bin|f_wavelet.par"
  "missing_waterbottom|model/missing_wb.txt|f_wb.par"
  "missing_fsel|missing_fsel.bin|f_fsel.par"
  "short_start|model/short.bin;too short|s_start.par"
  "short_gather|short12/csg2.bin;too short|s_gather.par"
  "short_fsel|fsel_short.bin;too short|s_fsel.par"
  "fsel_bad_clan|fsel_clan.bin;names clan 9|b_fsel.par"
  "short_waterbottom|model/short_wb.txt;60 values expected, 10 found|s_wb.par"
  "bad_waterbottom|line 3 of text file model/bad_wb.txt: 1O|b_wb.par"
  "empty_wavelet|read error read_binfile_r1;model/empty_wavelet.bin|s_wavelet.par"
  "csgout_dir|nodir12/csg|o_csgout.par"
  "velout_dir|vel_out_file = nodir/velB2_ does not exist|o_velout.par"
  "rank2_spectra|read error read_binfile_r2;sel12/csgS5.bin|r_rank2.par"
  "unstable_time_step|unstable time step: v*dt/dx = 0.5600;exceeds 0.5546|p_unstable.par"
  "missing_ds|missing key ds in parameter file k_ds.par|k_ds.par"
  "misspelt_start_key|missing key vel_ini_file in parameter file k_typo.par (line 1: vel_init_file is not a key; did you mean vel_ini_file?)|k_typo.par"
  "no_recorded_data|csgin_file needed for inversion|n_csgin.par"
  "empty_windows|receiver windows hold no receiver;TOW = 1, slead = -1 and saptr = -1|n_windows.par"
  "nw_forward_windows|key nw: 200;2*nw+1 <= nt = 400|n_nwfwd.par"
  "nan_start|model file model/nan_start.bin holds a non-finite value (nan) at x = 7, z = 5|n_nanstart.par"
  "inf_true|model file model/inf_true.bin holds a non-finite value (-inf) at x = 60, z = 40|n_inftrue.par"
  "inf_wavelet|wavelet file model/inf_wavelet.bin holds a non-finite value (inf) at sample 50|n_infwav.par"
  "nan_gather_rank2|gather file nan12/csg5.bin holds a non-finite value (nan) at trace 7, sample 100|n_nangather.par"
  "nan_spectra_rank1|gather file nanS12/csgS2.bin holds a non-finite value (nan) at trace 3, value 4|n_nanspec.par"
  "collide_model_gradient|vel_out_file and grd_ite_file both write inv/velB2_<iteration>.dat|n_collide.par"
  "collide_histories|dat_Err_file and vel_Err_file both write inv/derrB2.dat|n_collide_err.par"
  "extIter_negative|key extIter: -1|n_extiter.par"
  "npml_huge|key npml: 2147483647;nx+2*npml+2*FDhalfw|n_npml.par"
  "nt_huge|vornal: out of memory|n_nt.par"
  "cmdline_key|command-line argument maxIter=1;FREESURF, FWI, TOW, PRECND, nbundles, freq_encod_file|inv.par|maxIter=1"
  "not_a_parfile|parameter file /dev/zero, line 1: longer than 65536 characters|/dev/zero"
  "fsel_block2|fsel_block2.bin: bundle 1, block 2, frequency index 1 names clan 9|n_fsel2.par"
  "cpml_value|key CPML: 2|p_cpml.par"
  "lsearch_value|bad value for key LSEARCH: 2 (must be 0 or 1)|p_lsearch.par"
  "optimizer_name|bad value for key optimizer in parameter file p_optimizer.par: newton (the optimizers are cg, lbfgs)|p_optimizer.par"
  "lbfgs_memory_zero|bad value for key lbfgs_memory: 0 (must be at least 1)|p_lbfgsmem.par"
  "encode_every_zero|bad value for key encode_every: 0 (must be at least 1)|p_encode.par"
  "selection_encoded|data selection (offset_max, mute_v) needs one source per bundle;give nbundles = 6|d_encoded.par"
  "offset_negative|key offset_min: -10 (an offset|d_offneg.par"
  "offset_order|key offset_min: 600 (must not exceed offset_max = 500)|d_offorder.par"
  "mute_v_zero|key mute_v: 0 (must be positive)|d_mutev.par"
  "taper_too_long|key mute_taper: 0.2;2*mute_taper must not exceed mute_len = 0.3|d_taper.par"
  "selection_empty|data selection (offset_min) leaves no recorded sample|d_empty.par"
  "estimate_negative|key estimate_wavelet: -2|d_estimate.par"
  "smooth_negative|key smooth_z: -20 (must be a finite length of 0 or more|p_smooth.par"
  "scrambled_model|model file model/scrambled.bin holds 10000 bytes, not a whole number of columns of nz = 40 values (160 bytes each, XFAST=F); the run reads 60 of them (9600 bytes)|s_scrambled.par"
  "scrambled_gather|recorded gather obs12/csg1.bin holds 89600 bytes, not a whole number of traces of nt = 399 samples (1596 bytes each); the run reads 56 of them (89376 bytes)|s_nt.par"
  "misfit_name|bad value for key misfit in parameter file m_name.par: l2 (the misfits are difference, gain, correlation, envelope)|m_name.par"
  "misfit_lines|bad value for key misfit: correlation (frequency selection (TOW = 1, nbundles = 2 < ns = 6) compares the emitted lines: it takes misfit = difference or gain)|m_sel.par"
  "misfit_eps|key eps_misfit: -0.1 (must be a finite fraction of 0 or more|m_eps.par"
  "strength_length|source strength file model/h_short.bin (source_strength_file) holds 20 bytes: one float32 strength per source expected, ns = 6 values (24 bytes)|h_short.par"
  "strength_missing|source strength file model/h_none.bin (source_strength_file) cannot be opened|h_missing.par"
  "strength_nan|source strength file model/h_nan.bin (source_strength_file) holds a non-finite value (nan) for source 3|h_nan.par"
  "strength_inf|model/h_inf.bin (source_strength_file) holds a non-finite value (inf) for source 2|h_inf.par"
  "strength_zero|model/h_zero.bin (source_strength_file) holds the strength 0 for source 4: a strength multiplies the source's wavelet and must be positive|h_zero.par"
  "strength_negative|model/h_negative.bin (source_strength_file) holds the strength -0.5 for source 6|h_negative.par"
  "strength_every|key estimate_source_strength: -1|h_estimate.par"
  "strength_collide|output names collide: the source strength estimate of iteration 0 is written to inv/velB2_0_strength.bin, the source_strength_file of this run|h_collide.par"
)

# Lines of a run's standard output that belong to its normal reports.
normal='^(Proc id, (memory|SIMD target|time blocks)|preproc\. time|I am process|rank, ib, Encoders| *[-0-9 ]+$|Iter, |csgin_file inexistent|N1,N2|misfit: )'

check_case() { # name fragments out err rc elapsed
  local name="$1" frags="$2" out="$3" err="$4" rc="$5" elapsed="$6"
  [ "$rc" -ne 124 ] || fail "$name: still running after 60 s"
  [ "$rc" -ne 0 ] || fail "$name: exit status 0; output: $(tail -n 5 "$out")"
  [ "$elapsed" -lt 20 ] || fail "$name: took $elapsed s"
  local frag
  IFS=';' read -ra fl <<<"$frags"
  for frag in "${fl[@]}"; do
    grep -qF -- "$frag" "$out" || fail "$name: no line with '$frag' on standard output: $(head -c 600 "$out")"
  done
  # One rank or a few report the error, each in one or two lines; nothing else goes wrong.
  local extra
  extra=$(grep -Evc "$normal" "$out" || true)
  [ "$extra" -le 6 ] || fail "$name: $extra lines of error output: $(head -c 800 "$out")"
  if grep -Eq 'Segmentation|terminate called|Sanitizer|signal [0-9]|core dumped|std::' "$out" "$err"; then
    fail "$name: crashed: $(grep -Eh 'Segmentation|terminate called|Sanitizer|signal|core dumped|std::' "$out" "$err" | head -n 3)"
  fi
}

# The dry run (--check) stops on every case as the run does: on one process, where the first
# stop is the only one, with the very lines of the run on one process; and on 3 processes with
# the case's fragments where the processes differ (a rank without bundles, a stop on one rank,
# a log per rank).
check_on_three=" missing_gather gather_is_directory short_gather rank2_spectra fsel_bad_clan missing_table missing_log "
check_agrees() { # name fragments parfile [args...]
  local name="$1" frags="$2" par="$3"
  shift 3
  local run1="$WORK/log/one_$name.out" chk1="$WORK/log/chk1_$name.out" rc1=0 rc2=0
  timeout 60 "$BUILD/vornal" "par=$par" "$@" >"$run1" 2>/dev/null || rc1=$?
  timeout 60 "$BUILD/vornal" --check "par=$par" "$@" >"$chk1" 2>/dev/null || rc2=$?
  [ "$rc1" -ne 0 ] && [ "$rc2" -ne 0 ] || fail "$name on one process: status $rc1 (run), $rc2 (--check)"
  diff <(grep -Ev "$normal" "$run1") <(grep -Ev "$normal" "$chk1") >&2 ||
    fail "$name: the lines of --check differ from the run's on one process"
  [[ "$check_on_three" == *" $name "* ]] || return 0
  local out="$WORK/log/chk_$name.out" err="$WORK/log/chk_$name.err" rc=0 start=$SECONDS
  timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" --check "par=$par" "$@" >"$out" 2>"$err" || rc=$?
  check_case "$name (--check)" "$frags" "$out" "$err" "$rc" $((SECONDS - start))
}

run_case() { # name fragments parfile [args...] ; run in the current directory
  local name="$1" frags="$2" par="$3"
  shift 3
  local out="$WORK/log/bad_$name.out" err="$WORK/log/bad_$name.err" rc=0 start=$SECONDS
  timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" "par=$par" "$@" >"$out" 2>"$err" || rc=$?
  check_case "$name" "$frags" "$out" "$err" "$rc" $((SECONDS - start))
  check_agrees "$name" "$frags" "$par" "$@"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name frags par args <<<"$c"
  # shellcheck disable=SC2086
  run_case "$name" "$frags" "$par" $args
done

# The quasi-random table of the encoded bundles, missing and truncated (kept aside meanwhile).
mv rand_5003.bin rand_5003.keep
run_case missing_table "rand_5003.bin;not found;make it with: $BUILD/make_quasi_table rand_5003.bin" inv.par
head -c 1000 rand_5003.keep >rand_5003.bin
run_case short_table "rand_5003.bin;too short;make it with: $BUILD/make_quasi_table rand_5003.bin" inv.par
mv rand_5003.keep rand_5003.bin

# A stop that every process finds alike is printed once, by rank 0; one that a single process
# finds (in a gather it alone reads) once, by that process: one line holds the case's first
# fragment.
first_fragment() { # name: the first fragment of the case of that name in the table
  local c
  for c in "${cases[@]}"; do
    if [ "${c%%|*}" = "$1" ]; then
      c="${c#*|}"
      echo "${c%%[;|]*}"
      return
    fi
  done
  echo "quasi-random table rand_5003.bin" # missing_table, run outside the table
}
for name in nx_zero source_spacing no_recorded_data empty_windows nw_forward_windows extIter_negative npml_huge \
  nt_huge cmdline_key fsel_block2 missing_table nan_gather_rank2 nan_spectra_rank1 selection_encoded selection_empty; do
  frag="$(first_fragment "$name")"
  n=$(grep -cF -- "$frag" "log/bad_$name.out" || true)
  [ "$n" -eq 1 ] || fail "$name: $n lines with '$frag', one expected: $(head -c 600 "log/bad_$name.out")"
done

# A stop that every process finds alike, in what rank 0 reads for all of them (the parameter
# file, the models, the wavelet, the water bottom, the result names) or in what all check alike,
# ends with every process finalising: no MPI_ABORT notice. (A stop that one process finds alone,
# in a file it alone reads, aborts the others; whether Open MPI's notice of it reaches standard
# error before the job ends depends on the load, so it is not looked for.)
for name in nx_abc nx_zero missing_parfile missing_start model_is_directory short_start nan_start inf_true \
  missing_wavelet inf_wavelet missing_waterbottom bad_waterbottom missing_ds misspelt_start_key continued_no_model \
  collide_model_gradient velout_dir source_spacing no_recorded_data; do
  grep -q MPI_ABORT "log/bad_$name.err" && fail "$name: the stop aborts the job: $(head -n 3 "log/bad_$name.err")"
done

# No log directory: run from a directory that lacks one.
(cd nolog && run_case missing_log "log/vornal.log" ../fwd.par)

# ---- An oversized model file of whole columns is accepted: its leading nx*nz values are the model.
with big.par inv.par "vel_ini_file=model/long.bin" "maxIter=0" "vel_out_file=big/vel" "grd_ite_file=n/a" \
  "dat_Err_file=n/a" "vel_Err_file=n/a"
timeout 60 "${MPI[@]}" -np 3 "$BUILD/vornal" par=big.par >log/big.out 2>&1 ||
  fail "an oversized model file must be accepted: $(tail -n 5 log/big.out)"
cmp -s big/velB2_0.dat model/start.bin || fail "the oversized model file was not read from its start"

# ---- Nothing that the good runs wrote was lost or changed; the logs only grew.
sha256sum --quiet -c "$SUMS" || fail "files of the good runs changed"
for f in "${!log_size[@]}"; do
  [ "$(stat -c %s "$f")" -ge "${log_size[$f]}" ] || fail "$f was truncated"
done
echo "bad_inputs: ${#cases[@]} + 4 cases passed"
