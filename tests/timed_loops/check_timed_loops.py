#!/usr/bin/env python3
# Reads the disassembly of AArch64 objects and checks that every timed region,
# from one cycle-counter reading (mrs pmccntr_el0) to the next, holds only the
# kernel entry, the failure test, the failure line's call and the loop control.
"""usage: check_timed_loops.py [--expect FILE] OBJDUMP OBJECT...

Prints one line per timed region or fault found and exits 1 if any object
has a fault or no timed region. With --expect, compares what it printed
with FILE instead and exits 0 exactly when both are the same."""
import os
import re
import subprocess
import sys

# Calls a timed region must make, once each: the kernel entry and the
# failure line's puts.
REQUIRED_CALLS = ("kernel_entry", "puts")
# The host platform's register accesses; the target's are single instructions.
HOST_ACCESSES = ("read_tpidrro_el0", "write_pmccfiltr_el0", "read_pmccntr_el0")
# Loop control and the arguments of the two calls: constants, register moves,
# address computation, the counter decrement, compares and branches. A nop
# may pad the loop's start to its alignment.
PLAIN = {"mov", "movk", "movz", "movn", "adrp", "add", "sub", "adds", "subs",
         "cmp", "cmn", "tst", "nop"}
BRANCHES = {"b", "cbz", "cbnz", "tbz", "tbnz"}  # and b.<cond>
# The failure test's one load: the error word of the UTCB, word 123.
ERROR_WORD_LOAD = re.compile(r"^[wx]\d+, \[x\d+, #984\]$")

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*?)\s*$")
RELOC = re.compile(r"^\s+([0-9a-f]+): (R_AARCH64_\S+)\s+(.*?)\s*$")
TARGET = re.compile(r"^(?:.*, )?([0-9a-f]+) <")


def functions(dump):
    """(name, {address: [mnemonic, operands, relocation symbol]}) in order."""
    result = []
    for line in dump.splitlines():
        if m := FUNCTION.match(line):
            result.append((m.group(2), {}))
        elif result and (m := RELOC.match(line)):
            insn = result[-1][1].get(int(m.group(1), 16))
            if insn is not None:
                insn[2] = m.group(3)
        elif result and (m := INSN.match(line)):
            operands = m.group(3).split("\t//")[0].strip()
            result[-1][1][int(m.group(1), 16)] = [m.group(2), operands, None]
    return result


def callee(symbol):
    return re.split(r"[(+]", symbol or "?")[0]


def is_reading(insn):
    return insn[0] == "mrs" and insn[1].endswith("pmccntr_el0")


def successors(address, insn):
    mnemonic, operands, symbol = insn
    if mnemonic == "ret" or mnemonic == "br":
        return []
    target = TARGET.match(operands)
    if mnemonic in BRANCHES or mnemonic.startswith("b."):
        to = [] if symbol or not target else [int(target.group(1), 16)]
        return to if mnemonic == "b" else to + [address + 4]
    return [address + 4]


def check_region(code, start, faults):
    """Walks every path from the reading at `start` to the next reading."""
    calls = {name: 0 for name in REQUIRED_CALLS}
    seen, todo, ends = set(), [start + 4], 0
    while todo:
        address = todo.pop()
        if address in seen:
            continue
        seen.add(address)
        insn = code.get(address)
        if insn is None:
            faults.append("leaves the function without the second reading")
            continue
        mnemonic, operands, symbol = insn
        if is_reading(insn):
            ends += 1
            continue
        if mnemonic == "bl":
            name = callee(symbol)
            if name in calls:
                calls[name] += 1
            else:
                faults.append(f"a call of {name} in the timed region")
        elif mnemonic == "ldr" and ERROR_WORD_LOAD.match(operands):
            pass
        elif mnemonic in PLAIN:
            pass
        elif mnemonic in BRANCHES or mnemonic.startswith("b."):
            if symbol:
                faults.append(f"a jump to {callee(symbol)} in the timed region")
        else:
            faults.append(f"{mnemonic} in the timed region")
        todo.extend(successors(address, insn))
    for name, count in calls.items():
        if count != 1:
            faults.append(f"{count} calls of {name} in the timed region, not 1")
    if ends == 0:
        faults.append("no second reading after the first")
    return seen


def check_object(objdump, path):
    dump = subprocess.run([objdump, "-dr", "-C", "--no-show-raw-insn", path],
                          check=True, capture_output=True, text=True).stdout
    name = os.path.basename(path)
    lines, regions = [], 0
    for function, code in functions(dump):
        for insn in code.values():
            if insn[0] in ("bl", "b") and callee(insn[2]) in HOST_ACCESSES:
                lines.append(f"{name}: {function}: calls the host platform's "
                             f"{callee(insn[2])}")
        covered = set()
        for address in sorted(code):
            if not is_reading(code[address]) or address in covered:
                continue
            faults = []
            covered |= check_region(code, address, faults)
            regions += 1
            lines += [f"{name}: {function}: {f}" for f in dict.fromkeys(faults)]
            if not faults:
                lines.append(f"{name}: a clean timed loop")
    if regions == 0:
        lines.append(f"{name}: no timed region (no mrs of pmccntr_el0)")
    return lines


def main(argv):
    expect = None
    if len(argv) > 1 and argv[0] == "--expect":
        expect, argv = argv[1], argv[2:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    lines = []
    for path in argv[1:]:
        lines += check_object(argv[0], path)
    print("\n".join(lines))
    clean = all(line.endswith(": a clean timed loop") for line in lines)
    if expect is None:
        return 0 if clean else 1
    with open(expect) as f:
        wanted = f.read().splitlines()
    if lines != wanted:
        print(f"--- differs from {expect}:\n" + "\n".join(wanted))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
