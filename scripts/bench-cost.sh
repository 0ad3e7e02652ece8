#!/usr/bin/env bash
# The cost of each script operation in instructions and allocations, counted
# by valgrind's callgrind, split into the module's part and the stand-in's.
#
#   scripts/bench-cost.sh [OPERATION...]      (default: every operation)
#
# Builds the default preset, then runs the cost driver (bench/cost_driver.cpp)
# once per operation and size under callgrind, instrumentation on around the
# measured calls only, every in-memory source answering inside the call.
# A cost is the module's when the innermost frame of its call chain that is
# not library code runs in the module (the driver's module library, the
# module's objects alone); the stand-in's when it runs in the in-memory
# runtime, its sources and script services, or the driver. Library code (the
# framework, foundation and trace stand-ins, libc, the C++ library, libxml2,
# libuv, the loader) counts for its caller: a first, short run of each
# operation and size lists the functions that ran in those libraries, and the measured
# runs pass each as --fn-skip, which charges its cost to its caller.
# Allocations are calls into the malloc family (operator new included, which
# calls malloc) counted by a preloaded counter (bench/costalloc.cpp), charged
# to the calling side with the allocator's instructions.
#
# Environment: LUMORA_COST_JOBS parallel runs (default 8), LUMORA_COST_REPEAT
# runs of each operation and size (default 2; the "spread" column is the
# largest difference of the module's instructions per call between them, in
# per cent of their mean), LUMORA_COST_OUT the folder for the profiles
# (default build/default/cost).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${LUMORA_COST_JOBS:-8}
repeat=${LUMORA_COST_REPEAT:-2}
out=${LUMORA_COST_OUT:-$root/build/default/cost}

if ! command -v valgrind >/dev/null; then
  scripts/setup.sh
fi
cmake --preset default >/dev/null
cmake --build --preset default -j6 --target lumora_cost lumora_costalloc >/dev/null

bin=$root/build/default/bench
driver=$bin/lumora_cost
counter=$bin/liblumora_costalloc.so
split=$root/scripts/callgrind-split.py
rm -rf "$out"
mkdir -p "$out"

# Calls per run: enough for a steady mean, few for the large sizes.
calls_for() {
  local size=$1
  if ((size <= 1)); then echo 50
  elif ((size <= 100)); then echo 20
  elif ((size <= 1000)); then echo 5
  elif ((size <= 10000)); then echo 3
  else echo 2
  fi
}

# "operation size" per line, from the driver's list (filtered by the
# arguments).
plan=$out/plan
"$driver" list | while read -r op sizes; do
  if (($# > 0)); then
    wanted=0
    for w in "$@"; do [[ $w == "$op" ]] && wanted=1; done
    ((wanted)) || continue
  fi
  for s in $sizes; do echo "$op $s"; done
done >"$plan"

run() {  # name op size calls [valgrind options...]
  local name=$1 op=$2 size=$3 calls=$4
  shift 4
  if ! LD_PRELOAD=$counter valgrind --tool=callgrind --instr-atstart=no \
      --compress-strings=no --compress-pos=no "$@" \
      --callgrind-out-file="$out/$name.cg" "$driver" "$op" "$size" "$calls" \
      >"$out/$name.log" 2>&1; then
    echo "bench-cost: $op $size failed (see $out/$name.log)" >&2
    return 1
  fi
}
export -f run calls_for
export out counter driver

# Pass 1: the library functions that run, from one call of each operation
# at each size.
xargs -P "$jobs" -L 1 bash -c 'run "names-$0-$1" "$0" "$1" 1' <"$plan"
python3 "$split" names "$out"/names-*.cg >"$out/skip-names"
skips=()
while IFS= read -r name; do skips+=("--fn-skip=$name"); done <"$out/skip-names"
printf '%s\n' "${skips[@]}" >"$out/skip-options"

# Pass 2: the measured runs, each operation and size `repeat` times.
for ((r = 1; r <= repeat; r++)); do
  while read -r op size; do echo "$op $size $r"; done <"$plan"
done | xargs -P "$jobs" -L 1 bash -c \
  'mapfile -t opts <"$out/skip-options"; run "cost-$0-$1-$2" "$0" "$1" "$(calls_for "$1")" "${opts[@]}"'

# The table.
python3 - "$out" "$plan" "$repeat" "$split" <<'EOF'
import subprocess
import sys

out, plan, repeat, split = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rows_of = {}
table = []
for line in open(plan):
    op, size = line.split()
    runs = []
    for r in range(1, repeat + 1):
        name = f"{out}/cost-{op}-{size}-{r}"
        done = open(name + ".log").read().split("\n")
        result = [l for l in done if l.endswith(" ok")]
        _, _, calls, rows, _ = result[-1].split()
        fields = subprocess.run(
            ["python3", split, "split", "--module", "liblumora_costmodule", "--alloc",
             "liblumora_costalloc", name + ".cg"],
            check=True, capture_output=True, text=True).stdout.split()
        mi, si, ma, sa, residual = map(int, fields)
        runs.append((int(calls), int(rows), mi, si, ma, sa, residual))
    table.append((op, int(size), runs))

def fmt(x):
    return f"{x:,.0f}" if x >= 100 else f"{x:.1f}" if x >= 10 else f"{x:.2f}"

head = ("operation", "size", "mod ir/op", "mod ir/row", "mod al/op", "mod al/row",
        "sta ir/op", "sta ir/row", "sta al/op", "sta al/row", "tot ir/op", "tot ir/row",
        "tot al/op", "tot al/row", "spread")
lines = [head]
per_row = {}
for op, size, runs in table:
    calls, rows = runs[0][0], runs[0][1]
    mean = lambda i: sum(r[i] / r[0] for r in runs) / len(runs)
    mi, si, ma, sa = mean(2), mean(3), mean(4), mean(5)
    module_per_call = [r[2] / r[0] for r in runs]
    avg = sum(module_per_call) / len(module_per_call)
    spread = (max(module_per_call) - min(module_per_call)) / avg * 100 if avg else 0
    cells = [op, str(size)]
    for ir, al in ((mi, ma), (si, sa), (mi + si, ma + sa)):
        cells += [fmt(ir), fmt(ir / rows), fmt(al), fmt(al / rows)]
    cells.append(f"{spread:.2f}%")
    lines.append(tuple(cells))
    per_row.setdefault(op, []).append((size, mi / rows, ma / rows))
    residual = max(r[6] / r[0] for r in runs)
    if residual > 0.001 * (mi + si):
        print(f"note: {op} {size}: {residual:.0f} library instructions per call left "
              "unattributed", file=sys.stderr)
widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
for l in lines:
    print("  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i])
                    for i, c in enumerate(l)))
print()
print("mod: the module's part, sta: the stand-in's (runtime, sources, script services,")
print("driver), tot: both; ir: instructions, al: allocations (malloc-family calls);")
print("/op per call of the operation, /row per row (node, member, child, result, alarm).")
print("spread: largest difference of the module's instructions per call between runs.")
print()
print("Flatness (the module's cost per row at the largest size over that at the middle size):")
for op, sizes in per_row.items():
    if len(sizes) < 3:
        continue
    sizes.sort()
    (mid, mid_ir, mid_al), (big, big_ir, big_al) = sizes[-2], sizes[-1]
    al = f"{big_al / mid_al:.2f}" if mid_al else "-"
    print(f"  {op}: {big} over {mid}: instructions {big_ir / mid_ir:.2f}, allocations {al}")
EOF
