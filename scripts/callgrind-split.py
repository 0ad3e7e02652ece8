#!/usr/bin/env python3
"""Splits a callgrind profile of the cost driver into the module's part and
the stand-in's part, and counts allocations of each.

    callgrind-split.py names PROFILE... > skip-names
        The names of every function that ran in a library object (see
        LIBRARIES): the driver's second run passes each as --fn-skip, so
        that callgrind charges their costs to their callers.
    callgrind-split.py split --module NAME --alloc NAME PROFILE
        One line "module_ir standin_ir module_allocs standin_allocs
        residual_ir": self instructions of functions in the object whose
        file name contains the module NAME, and of every other object that
        is neither a library nor the allocation counter NAME; a call from
        either side into the allocation counter adds its count to that
        side's allocations and its inclusive instructions (the C library's
        allocator below it) to that side's instructions. residual_ir is
        library cost left unskipped outside the allocator (0 when the skip
        list covered every library function that ran).

    callgrind-split.py inclusive --module NAME --alloc NAME --calls N PROFILE [TOP]
        The module's functions with the largest module-side inclusive cost
        per call of the operation: instructions and allocations charged to
        the module in the function and below it, stand-in code below it
        left out. Worked out from the call arcs: a callee's module-side cost
        is shared among its callers by their share of its inclusive cost
        (exact when the module's part of a callee is the same fraction of
        its cost for every caller, as for most functions of one operation).

Profiles must be written with --compress-strings=no --compress-pos=no.
"""
import re
import sys

# Library objects: their costs count for their callers.
LIBRARIES = re.compile(
    r"/(libc\.so|libstdc\+\+\.so|libgcc_s\.so|libm\.so|ld-linux[^/]*\.so|libWqCore\.so|"
    r"libZEPHtrace\.so|libKLAVFoundation\.so|libuv\.so|libxml2\.so|libicu[a-z]*\.so|libz\.so|"
    r"liblzma\.so|vgpreload_[^/]*\.so)[^/]*$")
# The allocation counter's functions; never skipped, so that calls into it
# stay visible.
ALLOCATORS = {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign"}


def base_name(fn):
    # "f'2" is callgrind's name for the second recursion level of f.
    return re.sub(r"'\d+$", "", fn)


def records(path):
    """Yields (kind, ob, fn, cob, cfn, calls, cost) for every cost line:
    kind "self" or "call" (cost is then the call's inclusive cost)."""
    ob = fn = cob = cfn = None
    calls = None
    events = 1
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line[0] == "#":
                continue
            if line[0].isdigit() or line[0] in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if calls is not None:
                    yield ("call", ob, fn, cob or ob, cfn, calls, cost)
                    calls = None
                    cob = None
                else:
                    yield ("self", ob, fn, None, None, 0, cost)
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = value
            elif key == "fn":
                fn = value
                cob = None
            elif key == "cob":
                cob = value
            elif key == "cfn":
                cfn = value
            elif key == "calls":
                calls = int(value.split()[0])
            elif line.startswith("events:"):
                events = len(line.split()) - 1
    del events


def names(paths):
    found = set()
    for path in paths:
        for kind, ob, fn, _, _, _, _ in records(path):
            if kind == "self" and ob and LIBRARIES.search(ob):
                name = base_name(fn)
                if name not in ALLOCATORS:
                    found.add(name)
    for name in sorted(found):
        print(name)


def split(path, module, alloc):
    ir = {"module": 0, "standin": 0}
    allocs = {"module": 0, "standin": 0}
    residual = 0

    def side(ob):
        if ob is None:
            return "standin"
        if alloc in ob:
            return "alloc"
        if LIBRARIES.search(ob):
            return "library"
        return "module" if module in ob else "standin"

    for kind, ob, fn, cob, cfn, calls, cost in records(path):
        caller = side(ob)
        if kind == "self":
            if caller in ir:
                ir[caller] += cost
            elif caller == "library" and base_name(fn) not in ALLOCATORS:
                residual += cost
            continue
        if caller in ir and side(cob) == "alloc" and base_name(cfn) in ALLOCATORS:
            ir[caller] += cost
            allocs[caller] += calls
    # The C library's allocator below the counter ran as unskipped library
    # code; it is inside the calls' inclusive costs already.
    print(ir["module"], ir["standin"], allocs["module"], allocs["standin"], residual)


def inclusive(path, module, alloc, calls, top):
    import collections

    def side(ob):
        if ob and alloc in ob:
            return "alloc"
        if ob and LIBRARIES.search(ob):
            return "library"
        return "module" if ob and module in ob else "standin"

    own_ir = collections.Counter()    # module-side self cost (+ allocator)
    own_al = collections.Counter()
    total = collections.Counter()     # every cost in the function and below
    arcs = collections.defaultdict(collections.Counter)  # caller -> callee -> inclusive
    where = {}
    for kind, ob, fn, cob, cfn, n, cost in records(path):
        key = (ob, fn)
        where[key] = side(ob)
        if kind == "self":
            total[key] += cost
            if where[key] == "module":
                own_ir[key] += cost
            continue
        total[key] += cost
        if where[key] == "module" and side(cob) == "alloc" and base_name(cfn) in ALLOCATORS:
            own_ir[key] += cost
            own_al[key] += n
        elif side(cob) in ("module", "standin") and (cob, cfn) != key:
            arcs[key][(cob, cfn)] += cost

    done = {}

    def below(key, active):
        # Module-side (instructions, allocations) of all runs of `key`.
        if key in done:
            return done[key]
        ir, al = float(own_ir[key]), float(own_al[key])
        active.add(key)
        for callee, cost in arcs[key].items():
            if callee in active or total[callee] == 0:
                continue  # a cycle: its cost is counted where it started
            cir, cal = below(callee, active)
            share = min(1.0, cost / total[callee])
            ir += cir * share
            al += cal * share
        active.discard(key)
        done[key] = (ir, al)
        return done[key]

    rows = []
    for key in where:
        if where[key] == "module":
            ir, al = below(key, set())
            rows.append((ir / calls, al / calls, key[1]))
    rows.sort(reverse=True)
    print("module ir/op  module al/op  function")
    for ir, al, fn in rows[:top]:
        print(f"{ir:12,.0f}  {al:12.1f}  {fn[:140]}")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "names":
        names(sys.argv[2:])
        return 0
    if len(sys.argv) == 7 and sys.argv[1] == "split" and sys.argv[2] == "--module" and \
            sys.argv[4] == "--alloc":
        split(sys.argv[6], sys.argv[3], sys.argv[5])
        return 0
    if len(sys.argv) in (9, 10) and sys.argv[1] == "inclusive" and sys.argv[2] == "--module" and \
            sys.argv[4] == "--alloc" and sys.argv[6] == "--calls":
        inclusive(sys.argv[8], sys.argv[3], sys.argv[5], int(sys.argv[7]),
                  int(sys.argv[9]) if len(sys.argv) == 10 else 25)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
