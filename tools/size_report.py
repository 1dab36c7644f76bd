#!/usr/bin/env python3
"""Flash and RAM the firmware would take on the chip, per source file and in total.

Reads the chip build's static libraries (or object files) with arm-none-eabi-size -A,
sums each object's sections by kind and compares the totals with the board's budget:

  flash   .text + .rodata below 240 KB: the firmware must end below the option pages and
          the program area at 0x08040000
  RAM     .data + .bss (and .noinit) below 12 KB of static data; the 96 KB heap in SRAM1
          is board memory, not a static of the firmware

Nothing is linked yet, so every function and object of every file is counted: a linker
with --gc-sections would drop what nothing reaches, and inline functions emitted by
several files are counted in each. The figures are an upper bound for the firmware's
own code and data; the C library and compiler run-time that a link adds are not in them.

With --link CXX the report adds an estimate from a trial link of the archives with the
C library (newlib-nano, libm, libgcc) and --gc-sections, kept from main, the interrupt
handlers and the HAL callbacks. The HAL functions and the start-up code do not exist
yet; they are left unresolved, so the estimate covers what the firmware reaches today.
It also lists the system calls (file, process and heap stubs) that the firmware reaches
through the C library: there is no OS on the chip to serve them.

  size_report.py [--size TOOL] [--link CXX --cpu-flags FLAGS] [--check]
                 [PREFIX=]ARCHIVE_OR_OBJECT...

PREFIX names the source directory of an archive's members in the report (Src/ for
Tarvik.cpp.obj gives Src/Tarvik.cpp). --check exits with status 1 when over budget.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

FLASH_BUDGET = 240 * 1024
RAM_BUDGET = 12 * 1024

KINDS = (".text", ".rodata", ".data", ".bss", ".noinit")

# Section name -> kind. Tables the start-up code walks (constructors) and unwind tables
# live in flash with the constants.
FLASH_TABLES = "rodata|ARM\\.exidx|ARM\\.extab|init_array|fini_array|preinit_array|ctors|dtors"
CLASSES = [
    (re.compile(r"^\.text(\..*)?$"), ".text"),
    (re.compile(rf"^\.({FLASH_TABLES})(\..*)?$"), ".rodata"),
    (re.compile(r"^\.data(\..*)?$"), ".data"),
    (re.compile(r"^(\.bss(\..*)?|COMMON)$"), ".bss"),
    (re.compile(r"^\.noinit(\..*)?$"), ".noinit"),
]
# Sections that take no room on the chip.
IGNORED = re.compile(r"^\.(comment|ARM\.attributes|group|debug.*|note.*|stack_sizes|gnu\..*)$")

MEMBER = re.compile(r"^(?P<name>\S.*?)\s+(?:\(ex (?P<archive>.*)\))?:$")


def classify(section):
    for pattern, kind in CLASSES:
        if pattern.match(section):
            return kind
    if IGNORED.match(section):
        return None
    raise ValueError(section)


def read_sizes(tool, path, prefix):
    """Yields (source name, {kind: bytes}, the linker's name of the object) for each
    object in an archive or object file."""
    out = subprocess.run([tool, "-A", path], check=True, capture_output=True, text=True).stdout
    name, sizes = None, None
    for line in out.splitlines():
        member = MEMBER.match(line)
        if member:
            name, sizes = member.group("name"), dict.fromkeys(KINDS, 0)
            linker_name = f"{path}({name})" if member.group("archive") else name
            continue
        fields = line.split()
        if name is None or not fields or fields[0] == "section":
            continue
        if fields[0] == "Total":
            source = name.rsplit("/", 1)[-1]
            source = re.sub(r"\.(obj|o)$", "", source)
            yield prefix + source, sizes, linker_name
            name = None
            continue
        try:
            kind = classify(fields[0])
        except ValueError:
            sys.exit(f"size_report: unknown section {fields[0]} in {name} ({path}); "
                     "say in tools/size_report.py whether it takes flash or RAM")
        if kind:
            sizes[kind] += int(fields[1])


# Output sections of a linked image -> kind.
LINKED = {
    ".text": ".text", ".init": ".text", ".fini": ".text",
    ".rodata": ".rodata", ".ARM.exidx": ".rodata", ".ARM.extab": ".rodata",
    ".init_array": ".rodata", ".fini_array": ".rodata", ".preinit_array": ".rodata",
    ".eh_frame": ".rodata",
    ".data": ".data", ".persistent": ".data", ".tm_clone_table": ".data",
    ".bss": ".bss", ".noinit": ".noinit",
}
LINKED_IGNORED = re.compile(r"^\.(comment|ARM\.attributes|debug.*|stab.*|note.*)$")


def link_roots(nm, archives):
    """main, the interrupt handlers and the HAL callbacks: what the vector table and the
    HAL will call. The handlers have C++ names, so match the name inside the mangling."""
    out = subprocess.run([nm, "-g", "--defined-only"] + archives, check=True,
                         capture_output=True, text=True).stdout
    roots = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) != 3 or fields[1] != "T":
            continue
        symbol = fields[2]
        mangled = re.match(r"_Z(\d+)(.*)", symbol)
        name = mangled.group(2)[:int(mangled.group(1))] if mangled else symbol
        if name == "main" or name.startswith("HAL_") or name.endswith("Handler"):
            roots.append(symbol)
    return roots


def library_share(map_text, archives):
    """Flash and RAM bytes that the link took from outside the firmware's archives, and
    the flash bytes of each library member it took."""
    flash = ram = 0
    members = {}
    section, pending = None, False
    body = map_text.split("Linker script and memory map", 1)[-1]
    for line in body.splitlines():
        if re.match(r"^\.\S+(\s+0x[0-9a-f]+\s+0x[0-9a-f]+)?\s*$", line):
            section = line.split()[0]
            continue
        if re.match(r"^ (\.\S+|COMMON)\s*$", line):
            pending = True  # an input section whose address and size follow on the next line
            continue
        m = re.match(r"^ (?:(\.\S+|COMMON)\s+|\s+)0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m and (m.group(1) or pending) and not any(a in m.group(3) for a in archives):
            kind, size = LINKED.get(section), int(m.group(2), 16)
            member = os.path.basename(m.group(3))
            if kind in (".text", ".rodata", ".data"):
                flash += size
                members[member] = members.get(member, 0) + size
            if kind in (".data", ".bss", ".noinit"):
                ram += size
        pending = False
    return flash, ram, sorted(members.items(), key=lambda m: -m[1])


def system_calls(map_text, archives):
    """The system-call stubs the link pulled in (there is no OS on the chip to serve them),
    each with the chain of references that led to it from the firmware: a list of
    (stub, firmware object, [symbols from the firmware's call down to the stub])."""
    body = map_text.split("Archive member included to satisfy reference by file (symbol)", 1)
    body = body[-1].split("\n\n\n", 1)[0] if len(body) == 2 else ""
    included_by, member = {}, None  # member -> (referring file or None for a root, symbol)
    for line in body.splitlines():
        if line and not line[0].isspace():
            member, _, line = line.partition(" ")
        ref = re.match(r"^\s*(?:(\S+)\s+)?\((.*)\)\s*$", line)
        if member and ref:
            included_by.setdefault(member, (ref.group(1), ref.group(2)))
    found = []
    for stub in included_by:
        if "libnosys.a(" not in stub:
            continue
        chain, current = [], stub
        while current in included_by and len(chain) < 32:
            referrer, symbol = included_by[current]
            chain.append(symbol)
            if referrer is None or any(referrer.startswith(a + "(") for a in archives):
                break
            current = referrer
        found.append((os.path.basename(stub), current if referrer is None else referrer,
                      chain[::-1]))
    return found


def link_estimate(args, archives):
    """Links the archives for size only. Returns ({kind: bytes}, (library flash, library
    RAM, library members), system calls), or (None, [reason], None) when the link fails."""
    nm = args.nm or re.sub(r"size$", "nm", args.size)
    with tempfile.TemporaryDirectory() as tmp:
        elf, map_file = os.path.join(tmp, "firmware.elf"), os.path.join(tmp, "firmware.map")
        command = ([args.link] + args.cpu_flags.split()
                   + ["--specs=nano.specs", "--specs=nosys.specs", "-nostartfiles",
                      "-Wl,--gc-sections", "-Wl,--unresolved-symbols=ignore-all", "-Wl,-e,main",
                      "-Wl,-Map," + map_file, "-o", elf]
                   + ["-Wl,-u," + r for r in link_roots(nm, archives)] + archives)
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            return None, done.stderr.strip().splitlines()[-1:], None
        out = subprocess.run([args.size, "-A", elf], check=True, capture_output=True,
                             text=True).stdout
        sizes = dict.fromkeys(KINDS, 0)
        for line in out.splitlines()[2:]:
            fields = line.split()
            if len(fields) != 3 or LINKED_IGNORED.match(fields[0]):
                continue
            if fields[0] not in LINKED:
                return None, [f"unknown output section {fields[0]}"], None
            sizes[LINKED[fields[0]]] += int(fields[1])
        with open(map_file) as f:
            map_text = f.read()
        return sizes, library_share(map_text, archives), system_calls(map_text, archives)


def kb(n):
    return f"{n / 1024:.1f} KB"


def flash(s):
    return s[".text"] + s[".rodata"]


def ram(s):
    return s[".data"] + s[".bss"] + s[".noinit"]


def print_table(rows, total):
    width = max([len("total")] + [len(n) for n, _ in rows])
    header = f"{'file':<{width}}" + "".join(f"{k:>9}" for k in KINDS) + f"{'flash':>9}{'RAM':>8}"
    rule = "-" * len(header)
    print("Firmware on the chip (Cortex-M4F, -Os), bytes per object file, largest first")
    print(header)
    print(rule)
    for name, s in rows + [(None, None), ("total", total)]:
        if name is None:
            print(rule)
            continue
        print(f"{name:<{width}}" + "".join(f"{s[k]:>9}" for k in KINDS)
              + f"{flash(s) + s['.data']:>9}{ram(s):>8}")
    print("(flash = .text + .rodata + the initial values of .data; RAM = .data + .bss + .noinit)")


def print_budget(total):
    """Prints the totals against the budget; returns the names of the budgets exceeded."""
    code, static = flash(total), ram(total)
    over = [name for name, used, budget in (("flash", code, FLASH_BUDGET),
                                            ("RAM", static, RAM_BUDGET)) if used >= budget]
    print(f"code + constants (.text + .rodata): {code:>7} bytes = {kb(code):>8} of the "
          f"{kb(FLASH_BUDGET)} budget ({100 * code / FLASH_BUDGET:.0f}%)"
          + ("  OVER BUDGET" if "flash" in over else ""))
    print(f"  with the initial values of .data: {code + total['.data']:>7} bytes "
          "(the image, below the option pages)")
    print(f"static RAM (.data + .bss + .noinit): {static:>6} bytes = {kb(static):>8} of the "
          f"{kb(RAM_BUDGET)} budget ({100 * static / RAM_BUDGET:.0f}%)"
          + ("  OVER BUDGET" if "RAM" in over else ""))
    print("  (the 96 KB heap in SRAM1 is board memory, not a static of the firmware)")
    print()
    print("Upper bound of the firmware's own code and data: nothing is linked yet, so every")
    print("function is counted, also those --gc-sections would drop, and an inline function")
    print("in every file that emits it. The C library and compiler run-time are not included.")
    return over


def print_link_estimate(args, archives, names):
    sizes, share, calls = link_estimate(args, archives)
    print()
    if sizes is None:
        print("Trial link failed, no linked estimate: " + " ".join(share))
        return
    image = flash(sizes) + sizes[".data"]
    print("Trial link (--gc-sections, with newlib-nano, libm and libgcc, from main, the")
    print("interrupt handlers and the HAL callbacks; no HAL functions or start-up code yet):")
    print(f"  flash {image} bytes = {kb(image)} (.text {sizes['.text']}, .rodata "
          f"{sizes['.rodata']}, .data {sizes['.data']})")
    print(f"    of which {share[0]} bytes from the C library and run-time; the largest parts:")
    for member, size in share[2][:8]:
        print(f"      {size:>6}  {member}")
    print(f"  static RAM {ram(sizes)} bytes = {kb(ram(sizes))}")
    print(f"    of which {share[1]} bytes from the C library")
    if calls:
        print()
        print("The firmware reaches system calls of the C library, which no OS serves on the chip")
        print("(stubs from libnosys here), each for example through:")
        for _, origin, chain in sorted(calls, key=lambda c: c[2][-1]):
            print(f"  {chain[-1]:<8} {names.get(origin, origin)}: {' -> '.join(chain[:-1])}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="arm-none-eabi-size", help="the size tool")
    parser.add_argument("--check", action="store_true", help="exit 1 when over budget")
    parser.add_argument("--link", metavar="CXX", help="add a trial-link estimate made with CXX")
    parser.add_argument("--cpu-flags", default="", help="code generation flags for --link")
    parser.add_argument("--nm", help="the symbol lister for --link (default: beside --size)")
    parser.add_argument("inputs", nargs="+", metavar="[PREFIX=]FILE")
    args = parser.parse_args()

    rows, archives, names = [], [], {}
    for item in args.inputs:
        prefix, path = item.split("=", 1) if "=" in item else ("", item)
        for name, sizes, linker_name in read_sizes(args.size, path, prefix):
            rows.append((name, sizes))
            names[linker_name] = name
        archives.append(path)
    rows.sort(key=lambda r: (-(flash(r[1]) + r[1][".data"]), -ram(r[1]), r[0]))
    total = {k: sum(s[k] for _, s in rows) for k in KINDS}

    print_table(rows, total)
    print()
    over = print_budget(total)
    if args.link:
        print_link_estimate(args, archives, names)
    if over and args.check:
        sys.exit(f"size_report: over the {' and '.join(over)} budget")


if __name__ == "__main__":
    main()
