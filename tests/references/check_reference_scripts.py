#!/usr/bin/python3
"""Runs a reference script of scripts/ and checks that it prints what the tests store.

A test marks the values it takes from a script between two comment lines,

    // Reference values: scripts/NAME.py [ARGUMENTS]
    ...
    // End of reference values.

and the formulas or statements it takes as text between

    // Reference texts: scripts/NAME.py [ARGUMENTS]
    ...
    // End of reference texts.

and code that the script writes (clang-format may have laid it out anew) between

    // Reference code: scripts/NAME.py [ARGUMENTS]
    ...
    // End of reference code.

(# instead of // in awk files). Every numeric literal of the code between the lines of a
values block (comments and strings left out, and integers that size an array or fill a
template argument) must be a number the script prints with those arguments: the same double,
or equal once the longer of the two is rounded to the digits of the shorter. A block may end
its first line with "(to 1e-5 relative)" where the script's last digits move with the
processor or BLAS's threads. Every string of a texts block (adjacent literals joined, split at
its line ends, outer single quotes dropped) must occur in what the script prints, and the code
of a code block in what it prints, both without their comment lines and white space. Scripts
that write whole files are run into a scratch folder and their files compared with the stored
ones (GENERATED below).

A new script whose values a test stores needs its block(s) there; a script that is no
reference goes into NOT_REFERENCES with its reason. Until then its test fails.

Usage: check_reference_scripts.py NAME.py [--slow]
       check_reference_scripts.py --self-test    (the rules above on known cases)
Exit status: 0 all agree, 1 a disagreement or a fault of the marks, 77 nothing to run (the
script is a tool, or too slow without --slow, or the Python modules are missing).
"""
import os
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCANNED = ("tests", "examples")
COMMENT = {".cpp": "//", ".hpp": "//", ".awk": "#"}
SKIP = 77
LABEL = {"values": "values", "texts": "texts", "code": "lines of code"}

# Scripts that are no reference of a test, with the reason.
NOT_REFERENCES = {
    "sort_includes.py": "a tool that sorts include lines, no reference",
}
# Scripts whose marked blocks run only with --slow, with the reason.
SLOW = {
    "taylor_green_3d_reference.py": "about 25 minutes on 96^3 points (2.5 minutes to t = 1); "
    "a coarser grid changes the stored digits",
}
# Scripts that write files: (arguments, {dir} the scratch folder), and for each file it writes
# (or "-" for what it prints) the stored file, and whether the stored file must equal it or
# only hold it (a body that a header and a footer enclose).
GENERATED = {
    "bessel_reference.py": (["{dir}"], [("bessel_reference_grid.hpp", "tests/numerics/bessel_reference_grid.hpp", "equal"),
                                        ("bessel_reference_cases.hpp", "tests/numerics/bessel_reference_cases.hpp", "equal")]),
    "womersley_reference.py": (["{dir}"], [("womersley_reference.hpp", "tests/timeint/womersley_reference.hpp", "equal")]),
    "bessel_tables.py": ([], [("-", "src/numerics/bessel_tables.hpp", "equal")]),
    "fit_special_tables.py": ([], [("-", "src/expr/special_function_tables.hpp", "holds")]),
}
MODULES = ("numpy", "scipy", "mpmath", "sympy")

NUMBER = re.compile(r"(?<![\w.])(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?([uUlLfF]*)(?![\w.])")
BEGIN = re.compile(r"^\s*(//|#)\s*Reference (values|texts|code): scripts/(\S+\.py)(.*?)"
                   r"(?:\s*\(to ([0-9.eE+-]+) relative\))?\s*$")
END = re.compile(r"^\s*(//|#)\s*End of reference (values|texts|code)\.\s*$")


class MarkError(Exception):
    pass


def blocks_of(path):
    """The marked blocks of a file: (kind, script, arguments, relative tolerance, first line, text)."""
    comment = COMMENT[os.path.splitext(path)[1]]
    shown = os.path.relpath(path, ROOT)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found, open_block = [], None
    for n, line in enumerate(lines, 1):
        b, e = BEGIN.match(line), END.match(line)
        if b and b.group(1) == comment:
            if open_block:
                raise MarkError(f"{shown}:{n}: a block begins inside the block of line {open_block[4]}")
            rel = float(b.group(5)) if b.group(5) else 0.0
            open_block = [b.group(2), b.group(3), b.group(4).split(), rel, n, []]
        elif e and e.group(1) == comment:
            if not open_block or open_block[0] != e.group(2):
                raise MarkError(f"{shown}:{n}: an end of reference {e.group(2)} without its beginning")
            open_block[5] = "\n".join(open_block[5])
            found.append(tuple(open_block))
            open_block = None
        elif open_block:
            open_block[5].append(line)
    if open_block:
        raise MarkError(f"{shown}:{open_block[4]}: the block has no end line")
    return found


def split_code(text, comment):
    """The code with comments and strings blanked out, and the strings, adjacent ones joined."""
    code, strings, i, joining = [], [], 0, False
    while i < len(text):
        c = text[i]
        if text.startswith(comment, i):
            j = text.find("\n", i)
            i = len(text) if j < 0 else j
            continue
        if comment == "//" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = len(text) if j < 0 else j + 2
            code.append(" ")
            continue
        raw = comment == "//" and re.match(r'R"([^(\s]*)\(', text[i:])
        if raw:
            close = ")" + raw.group(1) + '"'
            j = text.find(close, i + raw.end())
            if j < 0:
                raise MarkError("a raw string without its end")
            s = text[i + raw.end():j]
            i = j + len(close)
        elif c == '"' or (c == "'" and comment == "//"):
            j, buf = i + 1, []
            while j < len(text) and text[j] != c:
                if text[j] == "\\" and j + 1 < len(text):
                    buf.append({"n": "\n", "t": "\t"}.get(text[j + 1], text[j + 1]))
                    j += 2
                else:
                    buf.append(text[j])
                    j += 1
            if j >= len(text):
                raise MarkError("a string without its closing quote")
            s = "".join(buf)
            i = j + 1
            if c == "'":
                code.append(" ")
                continue
        else:
            code.append(c)
            if not c.isspace():
                joining = False
            i += 1
            continue
        if joining:
            strings[-1] += s
        else:
            strings.append(s)
        joining = True
        code.append(" ")
    return "".join(code), strings


def stored_numbers(code):
    """The numeric literals of the code, with their signs, as written."""
    out = []
    for m in NUMBER.finditer(code):
        before = code[:m.start()].rstrip()
        after = code[m.end():].lstrip()
        integer = m.group(2) is None and "." not in m.group(1)
        if integer and (before.endswith(("[", "<")) or after.startswith(("]", ">"))):
            continue  # an array size or a template argument
        text = m.group(1) + (m.group(2) or "")
        if before.endswith("-"):
            ahead = before[:-1].rstrip()
            if ahead == "" or ahead.endswith(("(", "[", "{", ",", "=", "?", ":", "return")):
                text = "-" + text
        out.append(text)
    return out


def printed_numbers(output):
    out = []
    for m in re.finditer(r"(?<![\w.])(-?)(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", output):
        out.append(m.group(1) + m.group(2) + (m.group(3) or ""))
    return out


def unit(text):
    """One unit in the last written digit."""
    mant, _, exp = text.lower().lstrip("-").partition("e")
    decimals = len(mant.partition(".")[2])
    return Fraction(10) ** (int(exp or 0) - decimals)


def agree(stored, printed, rel):
    """The same double, or the same number to the digits of the shorter (and rel)."""
    if float(stored) == float(printed):
        return True
    s, p = Fraction(stored), Fraction(printed)
    return abs(s - p) <= max(unit(stored), unit(printed)) / 2 + abs(s) * Fraction(rel)


def run_script(name, args, folder=None):
    # No bytecode cache: a script that imports another would leave scripts/__pycache__ in the tree.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", PYTHONHASHSEED="0",
               PYTHONDONTWRITEBYTECODE="1")
    cmd = [sys.executable, os.path.join(ROOT, "scripts", name)] + args
    with tempfile.TemporaryDirectory() as scratch:  # whatever else it writes stays out of the tree
        r = subprocess.run(cmd, cwd=folder or scratch, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise MarkError(f"scripts/{name} {' '.join(args)} failed (exit {r.returncode}):\n{r.stderr[-2000:]}")
    return r.stdout


def all_blocks():
    found = []
    for top in SCANNED:
        for base, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for f in sorted(files):
                if os.path.splitext(f)[1] in COMMENT:
                    path = os.path.join(base, f)
                    found += [(os.path.relpath(path, ROOT),) + b for b in blocks_of(path)]
    return found


def check_block(where, kind, args, rel, text, output, comment):
    """The faults of one block against the script's output."""
    faults = []
    if kind == "code":
        def bare(t):
            kept = [l for l in t.split("\n") if not l.strip().startswith(comment)]
            return len(kept), re.sub(r"\s+", "", "".join(kept))
        count, held = bare(text)
        if not held:
            faults.append(f"{where}: the block holds no code")
        elif held not in bare(output)[1]:
            faults.append(f"{where}: the script does not write this code")
        return count, faults
    code, strings = split_code(text, comment)
    if kind == "values":
        stored = stored_numbers(code)
        if not stored:
            faults.append(f"{where}: the block holds no value")
        printed = printed_numbers(output)
        for s in stored:
            if not any(agree(s, p, rel) for p in printed):
                faults.append(f"{where}: {s} is not printed by the script")
        return len(stored), faults
    pieces = []
    for s in strings:
        for piece in s.split("\n"):
            piece = piece.strip()
            if len(piece) >= 2 and piece[0] == piece[-1] == "'":
                piece = piece[1:-1]
            if piece:
                pieces.append(piece)
    if not pieces:
        faults.append(f"{where}: the block holds no text")
    for piece in pieces:
        if piece not in output:
            faults.append(f"{where}: the script does not print \"{piece}\"")
    return len(pieces), faults


def check_generated(name):
    """The faults of the files a script writes, and what it prints besides."""
    args, files = GENERATED[name]
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        output = run_script(name, [a.replace("{dir}", tmp) for a in args], tmp)
        for made, stored, how in files:
            text = output if made == "-" else open(os.path.join(tmp, made), encoding="utf-8").read()
            with open(os.path.join(ROOT, stored), encoding="utf-8") as f:
                held = f.read()
            same = held == text if how == "equal" else text in held
            print(f"  {stored}: {'the same' if same else 'DIFFERS'}")
            if not same:
                faults.append(f"{stored} is not what scripts/{name} writes")
    return faults, output


def self_test():
    """The rules above on cases whose answers are known: the checker never passes by default."""
    number_cases = [
        ("const std::array<double, 3> ref{3.1e-05, -2.0};", ["3.1e-05", "-2.0"]),
        ("const double u[k][4] = {{0.5, -0.25}}; x = y - 1.5;", ["0.5", "-0.25", "1.5"]),
        ("{\"k_pert\", 7.97}, {\"Econv_up1up1dTd1\", -3.3}", ["7.97", "-3.3"]),
        ("return -16.0 / rkv + 2u + J01_SQ;", ["-16.0", "2"]),
        ("F(1.451369234883381), 0.0);  // Soldner 42", ["1.451369234883381", "0.0"]),
    ]
    agree_cases = [
        ("196.17196", "196.1719585412", 0.0, True),    # rounded to the stored digits
        ("196.17197", "196.1719585412", 0.0, False),
        ("5.783185962946784", "5.7831859629467845212", 0.0, True),  # the same double
        ("5.7831859629467835212", "5.7831859629467845212", 0.0, False),
        ("-1.234093950e-4", "-1.234093938975e-04", 0.0, False),
        ("-1.234093950e-4", "-1.234093938975e-04", 1e-5, True),
        ("1.234093950e-4", "-1.234093950e-04", 1e-5, False),  # the sign counts
        ("39", "38", 0.0, False),
    ]
    string_cases = [
        ('"ab"\n  "c\\n" // x\n "d"; "e\\"f"', ["abc\nd", 'e"f']),
        ("a = 'x'; s = \"it's\";", ["it's"]),
    ]
    faults = []
    for code, want in number_cases:
        got = stored_numbers(split_code(code, "//")[0])
        if got != want:
            faults.append(f"numbers of {code!r}: {got}, not {want}")
    for s, p, rel, want in agree_cases:
        if agree(s, p, rel) != want:
            faults.append(f"agree({s}, {p}, {rel}) is not {want}")
    for code, want in string_cases:
        got = split_code(code, "//")[1]
        if got != want:
            faults.append(f"strings of {code!r}: {got}, not {want}")
    output = "alpha = 1.020560: growth rate -1.2e-04, c = 0.26 +1.3e-04 i\nf(x-2)\n"
    if printed_numbers(output) != ["1.020560", "-1.2e-04", "0.26", "1.3e-04", "2"]:
        faults.append(f"printed numbers: {printed_numbers(output)}")
    block = "const double a = 0.1;\n// a comment 0.7\n"
    for kind, text, out, want in [("values", block, "0.1", 0), ("values", block, "0.2", 1),
                                  ("texts", '"u  1 - y"', "u  1 - y\n", 0), ("texts", '"1 - y"', "1 + y", 1),
                                  ("code", block, "//x\nconst  double a=0.1;", 0),
                                  ("code", block, "const double a = 0.2;", 1)]:
        got = len(check_block("case", kind, [], 0.0, text, out, "//")[1])
        if got != want:
            faults.append(f"{kind} block {text!r} against {out!r}: {got} faults, not {want}")
    for f in faults:
        print(f"Error: {f}")
    print(f"the checker's rules: {len(number_cases) + len(agree_cases) + len(string_cases) + 7} cases, "
          f"{len(faults)} wrong")
    return 1 if faults else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__[__doc__.index("Usage:"):].strip(), file=sys.stderr)
        return 2
    name, slow = os.path.basename(argv[1]), "--slow" in argv[2:]
    if not os.path.isfile(os.path.join(ROOT, "scripts", name)):
        print(f"Error: there is no scripts/{name}", file=sys.stderr)
        return 1
    if name in NOT_REFERENCES:
        print(f"scripts/{name}: {NOT_REFERENCES[name]}; nothing to check")
        return SKIP
    missing = []
    for m in MODULES:
        try:
            __import__(m)
        except ImportError:
            missing.append(m)
    if missing:
        print(f"WARNING: {sys.executable} has no {', '.join(missing)}: install "
              f"{', '.join('python3-' + m for m in missing)}; scripts/{name} is not checked")
        return SKIP
    try:
        blocks = [b for b in all_blocks() if b[2] == name]
        if not blocks and name not in GENERATED:
            raise MarkError(f"no test marks the values it takes from scripts/{name}: put them between "
                            f"\"// Reference values: scripts/{name}\" and \"// End of reference values.\", "
                            f"or list the script with its reason in {os.path.relpath(__file__, ROOT)}")
        if name in SLOW and not slow:
            print(f"scripts/{name}: {SLOW[name]}; run with --slow to check its {len(blocks)} block(s)")
            return SKIP
        faults, outputs = [], {}
        if name in GENERATED:
            faults, outputs[None] = check_generated(name)
        for path, kind, script, args, rel, line, text in blocks:
            # A script that writes files is run once, into the scratch folder; its blocks take
            # what that run prints.
            key = None if name in GENERATED else tuple(args)
            if key not in outputs:
                outputs[key] = run_script(name, args)
            where = f"{path}:{line}"
            count, bad = check_block(where, kind, args, rel, text, outputs[key], COMMENT[os.path.splitext(path)[1]])
            print(f"  {where}: {count} {LABEL[kind]} of scripts/{name} {' '.join(args)}".rstrip()
                  + (f": {len(bad)} not printed" if bad else ", all printed"))
            faults += bad
    except (MarkError, OSError) as e:
        print(f"Error: {e}")
        return 1
    for f in faults:
        print(f"Error: {f}")
    print(f"scripts/{name}: {'FAILED' if faults else 'agrees with the tests'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
