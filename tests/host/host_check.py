#!/usr/bin/env python3
"""Every tool the suite and the scripts call is installed by scripts/deps.sh.

Reads what the sources call (programs at the command positions of the
scripts and of the tests' shell texts, absolute program paths in the tests,
the Python modules the README's script imports, the headers the build
included) and what tests/host/needs adds, finds the Debian package each
comes from on this machine, and fails for each one that no package
scripts/deps.sh installs for that use has, naming it. A package counts as
installed by scripts/deps.sh when the script's list names it, when a package
so installed depends on it (the first installed alternative of each
dependency, as apt takes it), or when every minimal Debian system has it
(Priority required, and apt). So the check holds on a machine that has
everything installed already: the package must come from the list, not from
whatever the machine has.

    host_check.py SOURCE_DIR BUILD_DIR
"""
import fnmatch
import glob
import importlib.util
import os
import re
import subprocess
import sys

# Where the scripts' commands are found (the PATH scripts/chroot.sh gives a
# fresh system; /usr/local is no package's).
PATH_DIRS = ["/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/games"]

# Words at a command position that name no program: the shell's own.
SHELL_WORDS = set("""
    alias bg bind break builtin caller case cd command compgen complete continue coproc declare dirs disown do done
    echo elif else enable esac eval exec exit export false fc fg fi for function getopts hash help history if in jobs
    kill let local logout mapfile popd printf pushd pwd read readarray readonly return select set shift shopt source
    suspend test then time times trap true type typeset ulimit umask unalias unset until wait while [ [[ ]] { } ! . :
""".split())
# Commands that run the command given after their options.
RUNNERS = {"exec", "env", "timeout", "nohup", "xargs", "dbus-run-session", "sudo", "time", "command"}
SHELLS = {"sh", "bash", "/bin/sh", "/bin/bash"}


# --- What the sources call -----------------------------------------------------

def shell_words(text):
    """Splits shell text into words and operators, each with whether it stands
    at a command position; $( ) and `` are read as shell text of their own.
    Tolerates a text cut off in the middle (a piece of a C++ expression)."""
    out = []  # (word, at_command)
    i, n = 0, len(text)
    at_command = True
    word = ""
    quoted_word = False

    def end_word():
        nonlocal word, at_command, quoted_word
        if word or quoted_word:
            out.append((word, at_command))
            at_command = False
        word, quoted_word = "", False

    def substitution(start, closer):
        # Returns the end of a $( ) or ` ` that starts at start.
        depth, j = 1, start
        while j < n:
            if closer == ")" and text[j] == "(":
                depth += 1
            elif text[j] == closer:
                depth -= 1
                if depth == 0:
                    break
            j += 1
        inner = text[start:j]
        out.extend(shell_words(inner))
        return j + 1

    while i < n:
        c = text[i]
        if c == "\\" and i + 1 < n:
            word += text[i + 1]
            i += 2
        elif c == "'":
            j = text.find("'", i + 1)
            j = n if j < 0 else j
            word += text[i + 1:j]
            quoted_word = True
            i = j + 1
        elif c == '"':
            i += 1
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    word += text[i + 1]
                    i += 2
                elif text.startswith("$(", i) and not text.startswith("$((", i):
                    i = substitution(i + 2, ")")
                elif text[i] == "`":
                    i = substitution(i + 1, "`")
                else:
                    word += text[i]
                    i += 1
            quoted_word = True
            i += 1
        elif text.startswith("$((", i):
            j = text.find("))", i)
            j = n if j < 0 else j
            word += text[i:j + 2]
            i = j + 2
        elif text.startswith("$(", i):
            word += "$"
            i = substitution(i + 2, ")")
        elif c == "`":
            i = substitution(i + 1, "`")
        elif c == "#" and not word and not quoted_word:
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c in " \t":
            end_word()
            i += 1
        elif c == "(" and re.fullmatch(r"[A-Za-z_]\w*(\[[^]]*\])?\+?=", word):
            j = text.find(")", i)  # an array's values are data
            j = n if j < 0 else j
            word += text[i:j + 1]
            i = j + 1
        elif c in "\n;|&()":
            end_word()
            op = text[i:i + 2] if text[i:i + 2] in ("&&", "||", ";;", ">&", "&>", "|&") else c
            i += len(op)
            if op in (">&", "&>"):
                continue
            out.append((op, False))
            at_command = True
        elif c in "<>":
            if word.isdigit():
                word = ""  # 2>&1: the number is the redirection's
            end_word()
            if text.startswith("<<", i) and not text.startswith("<<<", i):
                m = re.match(r"<<-?\s*['\"]?(\w+)['\"]?", text[i:])
                if m:  # a here-document: its lines are data
                    end = re.search(r"\n\s*" + m.group(1) + r"\s*(\n|$)", text[i:])
                    i = n if not end else i + end.end()
                    continue
            while i < n and text[i] in "<>&0123456789":
                i += 1
            # the redirection's target is no command
            saved = at_command
            while i < n and text[i] in " \t":
                i += 1
            j = i
            while j < n and text[j] not in " \t\n;|&()<>":
                j += 1
            i = j
            at_command = saved
        else:
            word += c
            i += 1
    end_word()
    return out


def commands_of_shell(text):
    """The programs a shell text runs: words at command positions, those after
    runners (timeout, xargs, env...), and the text of every sh -c, bash -c,
    trap and eval."""
    found = []
    words = shell_words(text)
    separators = ("\n", ";", "&&", "||", "|", "&", ";;", "(", ")", "|&")
    k = 0
    state = "commands"  # or "list" (for WORD in ...), "case" (case WORD in), "patterns"
    while k < len(words):
        w, at = words[k]
        if state == "patterns":
            if w == "esac":
                state = "commands"
            elif w == ")":
                state = "commands"
                if k + 1 < len(words):
                    words[k + 1] = (words[k + 1][0], True)
            k += 1
            continue
        if state == "case":
            if w == "in":
                state = "patterns"
            k += 1
            continue
        if w == ";;":
            state = "patterns"
            k += 1
            continue
        if w in separators:
            if state == "list":
                state = "commands"
            k += 1
            continue
        if w in SHELLS and k + 2 < len(words) and words[k + 1][0] == "-c":
            found.append(w)
            found.extend(commands_of_shell(words[k + 2][0]))
            k += 3
            continue
        if not at or state == "list":
            k += 1
            continue
        if w in ("trap", "eval") and k + 1 < len(words):
            found.extend(commands_of_shell(words[k + 1][0]))
            k += 2
            continue
        if w in ("for", "select"):
            state = "list"  # the words up to the list's end are no commands
        elif w == "case":
            state = "case"
        elif w in ("then", "do", "else", "elif", "if", "while", "until", "!", "{", "time", "coproc"):
            if w == "coproc" and k + 2 < len(words) and words[k + 2][0] == "{":
                k += 2  # coproc NAME { ... }
            if k + 1 < len(words):
                words[k + 1] = (words[k + 1][0], True)
        elif re.match(r"^[A-Za-z_][A-Za-z_0-9]*(\[[^]]*\])?\+?=", w) or re.fullmatch(r"\$\{?sudo\}?", w):
            # an assignment, or $sudo: the next word still stands at the
            # command position
            if k + 1 < len(words) and words[k + 1][0] not in separators:
                words[k + 1] = (words[k + 1][0], True)
        else:
            found.append(w)
            if w in RUNNERS or w.endswith("/env"):
                j = k + 1
                # options, their values, durations and assignments, then the command
                while j < len(words):
                    v = words[j][0]
                    if v == "--":
                        j += 1
                        break
                    if v.startswith("-"):
                        j += 2 if w == "xargs" and v in ("-P", "-n", "-L", "-d", "-I", "-s") else 1
                        continue
                    if "=" in v and not v.startswith("/") or (w == "timeout" and re.match(r"^[0-9.]+[smhd]?$", v)):
                        j += 1
                        continue
                    break
                if j < len(words):
                    words[j] = (words[j][0], True)
        k += 1
    return found


def cxx_literals(text):
    """The string literals of C++ source, each with the code just before it;
    comments and character literals are skipped."""
    out = []
    i, n = 0, len(text)
    code_start = 0
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif text[i] == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif text[i] == '"':
            raw = i > 0 and text[i - 1] == "R"
            if raw:
                m = re.match(r'"([^(]*)\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i)
                value = text[i + len(m.group(0)):end]
                j = end + len(m.group(1)) + 2
            else:
                j, value = i + 1, ""
                while j < n and text[j] != '"':
                    if text[j] == "\\" and j + 1 < n:
                        value += {"n": "\n", "t": "\t"}.get(text[j + 1], text[j + 1])
                        j += 2
                    else:
                        value += text[j]
                        j += 1
                j += 1
            before = re.sub(r"\s+", "", text[max(code_start, i - 60):i])
            out.append((value, before, text.count("\n", 0, i) + 1))
            i = j
        else:
            i += 1
    return out


def commands_of_cxx(text):
    """The programs a test runs: the shell texts it hands to Shell, system or
    popen, the shell pieces of the texts it builds them from (after a pipe,
    &&, || or in $( )), the first word of an argument list it starts, and
    every literal that is a program's path."""
    found = []
    for value, before, _ in cxx_literals(text):
        first = value.split(" ")[0]
        if any(first.startswith(d + "/") and "/" not in first[len(d) + 1:] for d in PATH_DIRS):
            found.append(first)
        starts_shell = re.search(r"((Shell|system|popen|ExitCodeOf)\(+|(command|probe)=)$", before) is not None
        # (a text with three or more bars is a table's row, not a pipe)
        piece = re.search(r"\$\(|\s\|\s|&&|\|\|", value) is not None and value.count("|") < 3
        if starts_shell or piece:
            if not starts_shell:
                value = "\x00 " + value  # it starts in the middle of a command
            found.extend(c for c in commands_of_shell(value) if c != "\x00")
        elif re.search(r"(StartChild\(&?[\w.\[\]>-]+,|RunToEnd\(|argv=)\{$", before) and \
                re.fullmatch(r"[A-Za-z0-9_/][A-Za-z0-9/._+-]*", value):
            found.append(value)
    return found


def python_imports(text):
    """Modules imported by Python code, with their parent packages."""
    modules = []
    for m in re.finditer(r"^\s*(?:from\s+([\w.]+)\s+import|import\s+([\w., ]+))", text, re.M):
        names = [m.group(1)] if m.group(1) else [s.strip().split(" ")[0] for s in m.group(2).split(",")]
        modules.extend(n for n in names if n)
    return modules


def readme_python(text):
    """The Python blocks of a Markdown text."""
    return "\n".join(re.findall(r"^```python\n(.*?)^```", text, re.M | re.S))


# --- What this machine has -----------------------------------------------------

_real_dirs = {}


def canonical(path):
    """The path with its directory resolved (/bin/sh and /usr/bin/sh are one
    file on a merged-/usr system; the name itself is kept)."""
    d, b = os.path.split(path)
    if d not in _real_dirs:
        _real_dirs[d] = os.path.realpath(d)
    return os.path.join(_real_dirs[d], b)


def read_owners():
    """Every file that an installed package ships, with its packages."""
    owners = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[:-len(".list")].split(":")[0]
        with open(listing, errors="replace") as f:
            for line in f:
                path = line.rstrip("\n")
                if path and path != "/.":
                    owners.setdefault(canonical(path), set()).add(package)
    return owners


def names_of(field):
    """Alternative groups of a Depends-like field, each a list of names."""
    groups = []
    for group in field.split(","):
        names = [re.match(r"\s*([^\s(:\[]+)", a).group(1) for a in group.split("|") if a.strip()]
        if names:
            groups.append(names)
    return groups


def read_packages():
    fmt = "${Package}\t${db:Status-Abbrev}\t${Priority}\t${Provides}\t${Pre-Depends}\t${Depends}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f=" + fmt], capture_output=True, text=True, check=True).stdout
    installed, base, provides, depends = set(), {"apt"}, {}, {}
    for line in out.splitlines():
        name, status, priority, prov, pre, dep = line.split("\t")
        if len(status) < 2 or status[1] != "i":
            continue
        installed.add(name)
        if priority == "required":
            base.add(name)
        for (p,) in ([g[0]] for g in names_of(prov)):
            provides.setdefault(p, set()).add(name)
        depends.setdefault(name, []).extend(names_of(pre) + names_of(dep))
    return installed, base & installed, provides, depends


def closure(roots, installed, provides, depends):
    """The installed packages that roots bring with them: each dependency by
    its first alternative that is installed (or provided), as apt takes it."""
    def resolve(name):
        if name in installed:
            return {name}
        return provides.get(name, set())

    seen = set()
    todo = [r for r in roots]
    while todo:
        for p in resolve(todo.pop()):
            if p in seen:
                continue
            seen.add(p)
            for group in depends.get(p, []):
                for alternative in group:
                    if resolve(alternative):
                        todo.append(alternative)
                        break
    return seen


# --- The check -----------------------------------------------------------------

def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, build = (os.path.realpath(a) for a in sys.argv[1:])
    os.chdir(source)

    # The uses (test, bench, package, chroot) and their packages, as
    # scripts/deps.sh names them.
    listing = subprocess.run(
        ["bash", "-c", '. scripts/deps.sh && echo "clang_major $(stakko_clang_major)" && '
                       'for u in $(stakko_uses); do echo "$u $(stakko_packages "$u" | tr "\\n" " ")"; done'],
        capture_output=True, text=True)
    if listing.returncode != 0:
        if subprocess.run(["sh", "-c", "clang -dumpversion"], capture_output=True).returncode != 0:
            sys.exit("clang does not run here, and the suite's packages are named after its version "
                     "(./scripts/test installs it)")
        sys.exit("scripts/deps.sh does not name its packages: " + listing.stderr.strip())
    lists = {}
    for line in listing.stdout.splitlines():
        use, _, rest = line.partition(" ")
        lists[use] = rest.split()
    clang_major = lists.pop("clang_major")[0]

    # What tests/host/needs says: which use each source belongs to, and what
    # the sources do not show.
    scans, needs, optional = [], [], set()
    with open("tests/host/needs") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#")[0].split()
            if not words:
                continue
            if words[0] not in lists:
                sys.exit(f"tests/host/needs:{number}: {words[0]} is no use scripts/deps.sh names")
            if words[1] == "scan":
                scans.append((words[0], words[2:]))
            elif words[1] == "optional":
                optional.add((words[0], words[2]))
            elif words[1] in ("program", "file", "python"):
                needs.append((words[0], words[1], words[2].replace("{clang_major}", clang_major),
                              f"tests/host/needs:{number}"))
            else:
                sys.exit(f"tests/host/needs:{number}: {words[1]}: not scan, optional, program, file or python")

    # Every script and test source belongs to a use, so that a new one is
    # read too.
    if os.path.exists(".git"):
        sources = set(subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], capture_output=True,
                                     text=True).stdout.split())
    else:  # a copy of the tree (a fresh system's): all but the build trees
        sources = set()
        for root, dirs, files in os.walk("."):
            dirs[:] = [d for d in dirs if (root, d) != (".", "build") and d != ".git"]
            sources.update(os.path.relpath(os.path.join(root, f)) for f in files)
    readable = {s for s in sources if os.path.isfile(s) and (
        s.startswith(("scripts/", ".ci/")) or re.match(r"(tests|bench)/.*\.(cpp|h|sh|py)$", s))}
    covered = {}
    for use, patterns in scans:
        for s in readable:
            if any(fnmatch.fnmatch(s, p) for p in patterns):
                covered.setdefault(s, []).append(use)
    problems = [f"{s}: tests/host/needs names no use for it, so its commands are not checked"
                for s in sorted(readable - set(covered))]

    # Our own programs and the build's helpers are no system's.
    own = set()
    for root, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        own.update(f for f in files if os.access(os.path.join(root, f), os.X_OK))
    functions = set()
    for s in covered:
        if not s.endswith((".cpp", ".h", ".py")):
            with open(s, errors="replace") as f:
                functions.update(re.findall(r"^\s*([A-Za-z_][\w-]*)\s*\(\)\s*\{", f.read(), re.M))

    for s, uses in sorted(covered.items()):
        with open(s, errors="replace") as f:
            text = f.read()
        if s.endswith(".py"):
            called, modules = [], python_imports(text)
        elif s.endswith((".cpp", ".h")):
            called, modules = commands_of_cxx(text), []
        else:
            called, modules = commands_of_shell(text), []
        for c in called:
            name = os.path.basename(c) if c.startswith("/") else c
            if (not re.fullmatch(r"[A-Za-z0-9/._+-]+", c) or c in SHELL_WORDS or c in functions
                    or name in own or name.startswith("stakko") or ("/" in c and not c.startswith("/"))):
                continue
            for use in uses:
                if (use, c) not in optional:
                    needs.append((use, "program", c, s))
        for m in modules:
            for use in uses:
                needs.append((use, "python", m, s))
    with open("README.md") as f:
        for m in python_imports(readme_python(f.read())):
            needs.append(("test", "python", m, "README.md"))

    installed, base, provides, depends = read_packages()
    owners = read_owners()
    brought = {use: closure(set(pkgs) | base, installed, provides, depends) for use, pkgs in lists.items()}

    def files_of(kind, name):
        """The files that stand for a need on this machine."""
        if kind == "program":
            paths = [name] if name.startswith("/") else [os.path.join(d, name) for d in PATH_DIRS]
            found = []
            for p in paths:
                if os.path.lexists(p):
                    found.extend({p, os.path.realpath(p)})
            return found
        if kind == "file":
            pattern = canonical(name) if "*" not in os.path.dirname(name) else name
            return [p for p in owners if fnmatch.fnmatch(p, pattern)] or [p for p in glob.glob(name)]
        module = None
        try:
            module = importlib.util.find_spec(name)
        except (ImportError, ValueError):
            pass
        if module is None:
            return []
        if module.origin and module.origin not in ("built-in", "frozen"):
            return [module.origin]
        if module.origin in ("built-in", "frozen"):
            return [sys.executable]
        return list(module.submodule_search_locations or [])

    # The headers the build read, from the build's own record.
    headers = set()
    if os.path.exists(os.path.join(build, ".ninja_deps")):
        deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
        headers = {line.strip() for line in deps.splitlines() if line.startswith("    /")}
    else:
        for d in glob.glob(os.path.join(build, "**", "*.o.d"), recursive=True):
            with open(d, errors="replace") as f:
                headers.update(w for w in f.read().replace("\\\n", " ").split() if w.startswith("/"))
    headers = {h for h in headers if not h.startswith((source + "/", build + "/")) and os.path.exists(h)}
    if not headers:
        problems.append(f"{build}: no record of the headers the build read (a Ninja or Makefile build of cmake)")

    checked, unchecked = {}, {}
    seen = set()
    for use, kind, name, where in needs + [("test", "header", h, "the build") for h in sorted(headers)]:
        if (use, kind, name) in seen:
            continue
        seen.add((use, kind, name))
        paths = [name] if kind == "header" else files_of(kind, name)
        have = set()
        for p in paths:
            have |= owners.get(canonical(p), set()) | owners.get(p, set())
        what = f"{kind} {name} ({where})"
        missing_lists = [p for p in lists[use] if p not in installed]
        if have & brought[use]:
            checked[use] = checked.get(use, 0) + 1
        elif missing_lists and use != "test":
            # what those packages would bring is not known here
            unchecked.setdefault(use, []).append(name)
        elif have:
            problems.append(f"{what}: from {', '.join(sorted(have))}, which scripts/deps.sh does not install "
                            f"for {use}")
        elif paths:
            problems.append(f"{what}: {paths[0]} is in no Debian package, and none that scripts/deps.sh "
                            f"installs for {use} has it")
        elif missing_lists:
            problems.append(f"{what}: not installed here, nor are {' '.join(missing_lists)}: "
                            f"./scripts/test installs them")
        else:
            problems.append(f"{what}: not installed, and no package scripts/deps.sh installs for {use} has it")

    for use in lists:
        if use in checked:
            print(f"{use}: {checked[use]} tools, all from the packages scripts/deps.sh installs for it "
                  f"({len(lists[use])} named, {len(brought[use])} with what they bring)")
        if use in unchecked:
            print(f"{use}: not checked here, as {' '.join(p for p in lists[use] if p not in installed)} "
                  f"of its packages are not installed: {' '.join(unchecked[use])}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
