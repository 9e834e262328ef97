#!/usr/bin/env bash
# SEG-Y conversion (vornal_segy): raw gathers to SEG-Y and back bit for bit, one shot per file
# and several shots in one file in shuffled order with a receiver missing (zero-filled); survey
# coordinates brought onto the grid by an origin and a snapping tolerance; the trace count of
# a gather checked against ng or the receiver window;
# integer sample formats read back; the headers a SEG-Y reader sees, checked byte by byte with
# python's struct (independently of the tool's own reader); models in both storage orders;
# the program's parameter conventions (FREESURF rows, FWD_sbsmp, TOW override); and a one-line
# refusal of every bad input.
#   bash segy_roundtrip.sh BUILD_DIR SRC_DIR
BUILD="$1"
SRC="$2"
# shellcheck source=../support/e2e_common.sh
source "$SRC/tests/support/e2e_common.sh"
T="$BUILD/vornal_segy"
[ -x "$T" ] || fail "$T not built (segyio missing? tools/install-deps.sh installs libsegyio-dev)"
PY=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1

# 30 x 20 cells of 12.5 (coordinates need the scalar -10), 3 added free-surface rows, 3 shots
# of 25 receivers, 50 samples of 2 ms.
cat >par.txt <<'PAR'
nx=30
nz=20
dx=12.5
nt=50
dt=0.002
f0=10
ns=3
s1=4
ds=10
zs=2
ng=25
g1=3
dg=1
zg=3
TOW=0
FREESURF=3
XFAST=F
csgin_file=obs/csg
csgfile_ext=.dat
PAR
# variant PAR OUT KEY=VALUE...: the first line holding a key wins, so new lines go on top.
variant() {
  local out="$2" base="$1"
  shift 2
  printf '%s\n' "$@" >"$out"
  cat "$base" >>"$out"
}

# refuse KEYWORD COMMAND...: the command fails with exactly one line on stderr naming KEYWORD.
refuse() {
  local key="$1"
  shift
  if "$@" >refused.out 2>refused.err; then fail "accepted: $*"; fi
  [ "$(wc -l <refused.err)" -eq 1 ] || fail "not one line for: $*: $(cat refused.err)"
  grep -q -- "$key" refused.err || fail "$*: expected '$key' in: $(cat refused.err)"
}

# Gathers g1..g3.bin: 25 traces of 50 samples, every value distinct; g2 also holds values a
# conversion could spoil (-0, a subnormal, infinities, NaN, extremes of float).
$PY - <<'EOF'
import struct
for i in (1, 2, 3):
    v = [i * 1000 + t + s * 1e-3 for t in range(25) for s in range(50)]
    if i == 2:
        v[3:10] = [-0.0, 1e-41, float('inf'), -float('inf'), float('nan'), 3.4e38, -1.2e-38]
    open('g%d.bin' % i, 'wb').write(struct.pack('<%df' % len(v), *v))
EOF
cp g1.bin shot.bin

# ---- gather2segy: headers and samples as a SEG-Y reader sees them
"$T" gather2segy par.txt shot.bin s1.sgy --source 1 >/dev/null || fail "gather2segy source 1"
"$T" gather2segy par.txt g2.bin s2.sgy >/dev/null || fail "gather2segy source 2 (number from the name)"
"$T" gather2segy par.txt g3.bin s3.sgy >/dev/null || fail "gather2segy source 3"
$PY - s2.sgy g2.bin <<'EOF' || fail "gather2segy headers"
import struct, sys
sgy, raw = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
def be(buf, byte, fmt): return struct.unpack_from('>' + fmt, buf, byte - 1)[0]  # SEG-Y byte numbers from 1
ns, ntr, dx = 50, 25, 12.5
assert len(sgy) == 3600 + ntr * (240 + 4 * ns), len(sgy)
assert 'vornal shot gather: source 2' in sgy[:3200].decode('cp500')
assert (be(sgy, 3217, 'H'), be(sgy, 3221, 'H'), be(sgy, 3225, 'H')) == (2000, ns, 5)
sx, sdepth, gdepth = (4 + 10 - 1) * dx, (2 + 3 - 1) * dx, (3 + 3 - 1) * dx  # FREESURF=3 lowers rows
for t in range(ntr):
    h = sgy[3600 + t * (240 + 4 * ns):]
    gx = (3 + t - 1) * dx
    got = dict(seq=be(h, 1, 'i'), ffid=be(h, 9, 'i'), chan=be(h, 13, 'i'), escal=be(h, 69, 'h'), scal=be(h, 71, 'h'),
               sx=be(h, 73, 'i'), gx=be(h, 81, 'i'), sdep=be(h, 49, 'i'), gel=be(h, 41, 'i'),
               ns=be(h, 115, 'H'), dt=be(h, 117, 'H'))
    want = dict(seq=t + 1, ffid=2, chan=t + 1, escal=-10, scal=-10, sx=round(sx * 10), gx=round(gx * 10),
                sdep=round(sdepth * 10), gel=-round(gdepth * 10), ns=ns, dt=2000)
    assert got == want, (t, got, want)
    assert abs(be(h, 37, 'i') - (gx - sx)) <= 0.5, (t, be(h, 37, 'i'))
    data = h[240:240 + 4 * ns]
    mine = raw[t * 4 * ns:(t + 1) * 4 * ns]
    # Big-endian words of the same bits (NaN payload included).
    assert all(data[k:k + 4] == mine[k:k + 4][::-1] for k in range(0, 4 * ns, 4)), t
EOF
"$T" dump s2.sgy --traces 2 >dump.txt || fail "dump"
grep -q 'binary header: samples 50, interval 2000, format 5' dump.txt || fail "dump: binary header line"
grep -qE '^ +2 +2 +2 .* 162\.5 +37\.5 ' dump.txt || fail "dump: trace line: $(tail -1 dump.txt)"

# ---- segy2gathers: one shot per file, and all shots in one file in another trace order
mkdir -p one all
"$T" segy2gathers par.txt s2.sgy one/csg >/dev/null 2>one.err || fail "segy2gathers s2.sgy: $(cat one.err)"
cmp -s one/csg2.dat g2.bin || fail "round trip of source 2 differs"
grep -q 'no traces of 2 of the 3 sources (1 3)' one.err || fail "sources without traces not reported"
[ ! -e one/csg1.dat ] || fail "a file written for a source without traces"
$PY - <<'EOF'
import random, struct
ns, size = 50, 240 + 4 * 50
head, traces = None, []
for i in (1, 2, 3):
    b = open('s%d.sgy' % i, 'rb').read()
    head = head or b[:3600]
    for t in range(25):
        if (i, t + 1) != (3, 7):  # receiver 7 of source 3 is missing
            traces.append(b[3600 + t * size:3600 + (t + 1) * size])
random.Random(5).shuffle(traces)
open('all.sgy', 'wb').write(head + b''.join(traces))
g3 = bytearray(open('g3.bin', 'rb').read())
g3[6 * 4 * ns:7 * 4 * ns] = bytes(4 * ns)
open('want3.bin', 'wb').write(g3)
EOF
"$T" segy2gathers par.txt all.sgy all/csg --ext .bin >all.out 2>all.err || fail "segy2gathers all.sgy: $(cat all.err)"
cmp -s all/csg1.bin g1.bin && cmp -s all/csg2.bin g2.bin || fail "shuffled multi-shot file: sources 1, 2 differ"
cmp -s all/csg3.bin want3.bin || fail "shuffled multi-shot file: source 3 (one receiver missing) differs"
grep -q 'source 3: 1 of 25 receivers without a trace (7), zero-filled' all.err || fail "missing receiver: $(cat all.err)"
grep -q 'reads obs10/csgN.dat' all.out || fail "no note of the names an inversion reads"

# Other sample formats (IBM float 1, integers 2, 3, 8) are read as their values.
$PY - <<'EOF'
import struct
b = open('s2.sgy', 'rb').read()
ns, size = 50, 240 + 4 * 50
def ibm(x):  # IBM single precision of a value with a short mantissa (exact)
    if x == 0: return 0
    sign, m, e = (0x80000000 if x < 0 else 0), abs(x), 64
    while m >= 1: m, e = m / 16, e + 1
    while m < 1 / 16: m, e = m * 16, e - 1
    return sign | e << 24 | int(m * 2**24)
vals = [((t * 7 + s * 3) % 200) - 100 for t in range(25) for s in range(ns)]
for code, fmt in ((1, 'I'), (2, 'i'), (3, 'h'), (8, 'b')):
    words = [ibm(v / 4) for v in vals] if code == 1 else vals
    head = bytearray(b[:3600])
    struct.pack_into('>H', head, 3224, code)
    out = bytes(head)
    for t in range(25):
        out += b[3600 + t * size:3600 + t * size + 240] + struct.pack('>%d%s' % (ns, fmt), *words[t * ns:(t + 1) * ns])
    open('int%d.sgy' % code, 'wb').write(out)
    want = [v / 4 for v in vals] if code == 1 else vals
    open('int%d.want' % code, 'wb').write(struct.pack('<%df' % len(want), *want))
EOF
for code in 1 2 3 8; do
  "$T" segy2gathers par.txt int$code.sgy one/i$code. >/dev/null 2>&1 || fail "segy2gathers, sample format $code"
  cmp -s one/i$code.2.dat int$code.want || fail "sample format $code read wrongly"
done

# ---- time subsampling: FWD_sbsmp by default, --dt-subsample over it
$PY -c "import struct; open('gk.bin','wb').write(struct.pack('<425f', *range(425)))"  # 25 x ceil(50/3)
variant par.txt par3.txt FWD_sbsmp=3
"$T" gather2segy par.txt gk.bin sk.sgy --source 1 --dt-subsample 3 >/dev/null || fail "--dt-subsample 3"
"$T" gather2segy par3.txt gk.bin sk3.sgy --source 1 >/dev/null || fail "FWD_sbsmp=3"
cmp -s -i 3200 sk.sgy sk3.sgy || fail "FWD_sbsmp=3 and --dt-subsample 3 differ"
$PY - <<'EOF' || fail "subsampled headers"
import struct
b = open('sk.sgy', 'rb').read()
assert (struct.unpack_from('>H', b, 3216)[0], struct.unpack_from('>H', b, 3220)[0]) == (6000, 17)
assert len(b) == 3600 + 25 * (240 + 4 * 17)
EOF
refuse 'resample' "$T" segy2gathers par.txt sk.sgy one/x

# ---- a window of receivers (M files): --first-receiver
$PY -c "import struct; open('gw.bin','wb').write(struct.pack('<500f', *range(500)))"  # 10 traces
"$T" gather2segy par.txt gw.bin sw.sgy --source 3 --first-receiver 5 >/dev/null || fail "--first-receiver 5"
$PY - <<'EOF' || fail "window headers"
import struct
b = open('sw.sgy', 'rb').read()
h = b[3600:]
# receiver 5 at column 3+4 = 7, x = 6*12.5; source 3 at column 24, x = 23*12.5
assert struct.unpack_from('>i', h, 8)[0] == 3 and struct.unpack_from('>i', h, 12)[0] == 5
assert struct.unpack_from('>ii', h, 72) == (2875, 0) and struct.unpack_from('>i', h, 80)[0] == 750
assert len(b) == 3600 + 10 * (240 + 200)
EOF
refuse 'receivers 20..25 are only 6' "$T" gather2segy par.txt gw.bin x.sgy --source 3 --first-receiver 20

# ---- model2segy: one trace per column, both storage orders give the same SEG-Y
"$BUILD/make_example_models" --nx 30 --nz 23 --dx 12.5 --true mz.bin --start ms.bin >/dev/null
"$BUILD/make_example_models" --nx 30 --nz 23 --dx 12.5 --true mx.bin --start ms.bin --xfast >/dev/null
variant par.txt parT.txt XFAST=T
"$T" model2segy par.txt mz.bin mz.sgy >/dev/null || fail "model2segy XFAST=F"
"$T" model2segy parT.txt mx.bin mx.sgy >/dev/null || fail "model2segy XFAST=T"
cmp -s -i 3200 mz.sgy mx.sgy || fail "model SEG-Y depends on the storage order of the model file"
$PY - <<'EOF' || fail "model headers"
import struct
b, m = open('mz.sgy', 'rb').read(), open('mz.bin', 'rb').read()
nx, nz = 30, 23  # nz with the 3 free-surface rows
assert 'DEPTH' in b[:3200].decode('cp500')
assert [struct.unpack_from('>H', b, byte - 1)[0] for byte in (3217, 3221, 3225)] == [12500, nz, 5]
assert len(b) == 3600 + nx * (240 + 4 * nz)
for i in range(nx):
    h = b[3600 + i * (240 + 4 * nz):]
    assert struct.unpack_from('>i', h, 20)[0] == i + 1                       # CDP number
    assert struct.unpack_from('>h', h, 70)[0] == -10                         # scalar
    assert struct.unpack_from('>i', h, 180)[0] == round(i * 12.5 * 10), i   # CDP x
    col = struct.unpack_from('<%df' % nz, m, i * 4 * nz)                     # XFAST=F: columns
    assert struct.unpack_from('>%df' % nz, h, 240) == col, i
EOF
refuse 'model file mz.bin holds 2760 bytes, the parameters need 2400' "$T" model2segy par.txt mz.bin x.sgy FREESURF=0

# ---- TOW: the program's default 1 is refused, the command-line override accepted
variant par.txt partow.txt TOW=1
refuse 'TOW = 1' "$T" segy2gathers partow.txt s2.sgy one/t
"$T" segy2gathers partow.txt s2.sgy one/t TOW=0 >/dev/null 2>&1 || fail "TOW=0 override not taken"
cmp -s one/t2.dat g2.bin || fail "TOW=0 override: gather differs"

# ---- survey coordinates: an origin of 500000 and receiver 7 of source 2 standing 3 off the grid
$PY - <<'EOF'
import struct
b = bytearray(open('s2.sgy', 'rb').read())
for t in range(25):
    h = 3600 + t * 440
    for byte in (73, 81):  # source x, group x; scalar -10: tenths
        v = struct.unpack_from('>i', b, h + byte - 1)[0] + 5000000 + (30 if byte == 81 and t == 6 else 0)
        struct.pack_into('>i', b, h + byte - 1, v)
open('field.sgy', 'wb').write(bytes(b))
EOF
refuse 'trace 1: source x = 500162.5 is at none' "$T" segy2gathers par.txt field.sgy one/f
refuse 'trace 7: group x = 103 is at none of the 25 receiver positions.*(the nearest is receiver 7 at x = 100, 3 away)' \
  "$T" segy2gathers par.txt field.sgy one/f --origin 500000
"$T" segy2gathers par.txt field.sgy one/f --origin 500000 --snap 4 >field.out 2>&1 || fail "snapping: $(cat field.out)"
cmp -s one/f2.dat g2.bin || fail "snapped field gather differs from the original"
grep -q 'origin 500000 subtracted from every x; 1 of 25 traces snapped to the grid positions, by at most 3 (tolerance 4)' \
  field.out || fail "snapping report: $(cat field.out)"
refuse '--snap 6.25 is not less than half the receiver spacing (12.5)' "$T" segy2gathers par.txt field.sgy one/f --snap 6.25
refuse '--snap -1: the snapping tolerance must not be negative' "$T" segy2gathers par.txt field.sgy one/f --snap -1
refuse "--origin needs a number, got '5e5m'" "$T" segy2gathers par.txt field.sgy one/f --origin 5e5m

# ---- gather2segy: the trace count of a gather as forward modelling writes it
variant par.txt par250.txt nt=250
refuse 'holds 5000 bytes = 5 traces of 250 samples (nt = 250, subsampling 1), but a gather of all ng = 25 receivers (TOW = 0) holds 25 traces (25000 bytes)' \
  "$T" gather2segy par250.txt g1.bin x.sgy
variant par.txt parw.txt TOW=1 slead=-5 saptr=10  # source 3 at column 24: receivers 17..25
refuse 'but a gather of the window of source 3, receivers 17..25 (TOW = 1) holds 9 traces' "$T" gather2segy parw.txt gw.bin x.sgy --source 3
head -c $((9 * 200)) gw.bin >gw9.bin
"$T" gather2segy parw.txt gw9.bin sw9.sgy --source 3 >/dev/null || fail "window of 9 traces"
$PY -c "
import struct; b = open('sw9.sgy', 'rb').read()
assert [struct.unpack_from('>i', b, 3600 + t * 440 + 12)[0] for t in range(9)] == list(range(17, 26))
" || fail "window traces are not receivers 17..25"

# ---- bad inputs: one line each
variant par.txt parnt.txt nt=60
variant par.txt pardt.txt dt=0.001
variant par.txt pars.txt s1=5
variant par.txt parg.txt g1=2
head -c 1004 g1.bin >odd.bin
$PY - <<'EOF'
import struct
b = open('s2.sgy', 'rb').read()
open('dup.sgy', 'wb').write(b + b[3600:3600 + 440])          # trace 1 twice
d = bytearray(b); struct.pack_into('>h', d, 3600 + 440 * 4 + 108, 40)
open('delay.sgy', 'wb').write(bytes(d))                        # trace 5 recorded after 40 ms
open('short.sgy', 'wb').write(b[:1000])
EOF
long="$(printf 'd%.0s' {1..120})"
refuse 'cannot open parameter file nopar.txt' "$T" gather2segy nopar.txt g2.bin x.sgy
refuse 'cannot open gather file none2.bin' "$T" gather2segy par.txt none2.bin x.sgy
refuse 'not a whole number of traces of 50 samples' "$T" gather2segy par.txt odd.bin x.sgy --source 1
refuse 'source 4 is not in 1..ns = 3' "$T" gather2segy par.txt g1.bin x.sgy --source 4
refuse 'give --source N' "$T" gather2segy par.txt shot.bin x.sgy
refuse "needs an integer, got 'two'" "$T" gather2segy par.txt g1.bin x.sgy --source two
refuse 'unknown option --bogus' "$T" gather2segy par.txt g1.bin x.sgy --bogus 1
refuse 'unknown subcommand frobnicate' "$T" frobnicate par.txt
refuse 'cannot create SEG-Y file no/dir/x.sgy' "$T" gather2segy par.txt g1.bin no/dir/x.sgy
refuse '50 samples per trace, the parameters nt = 60' "$T" segy2gathers parnt.txt s2.sgy one/x
refuse 'sample interval of 2000 us, the parameters dt = 0.001' "$T" segy2gathers pardt.txt s2.sgy one/x
refuse 'source x = 162.5 is at none' "$T" segy2gathers pars.txt s2.sgy one/x
refuse 'trace 25: group x = 325 is at none' "$T" segy2gathers parg.txt s2.sgy one/x
refuse 'traces 1 and 26 both hold source 2, receiver 1' "$T" segy2gathers par.txt dup.sgy one/x
refuse 'trace 5: recording delay 40 ms' "$T" segy2gathers par.txt delay.sgy one/x
refuse 'short.sgy is too short' "$T" segy2gathers par.txt short.sgy one/x
refuse 'cannot open SEG-Y file none.sgy' "$T" segy2gathers par.txt none.sgy one/x
refuse 'cannot create file no/dir/csg1.dat' "$T" segy2gathers par.txt all.sgy no/dir/csg
refuse 'longer than 100 characters' "$T" segy2gathers par.txt s2.sgy "$long"
echo "segy_roundtrip: all passed"
