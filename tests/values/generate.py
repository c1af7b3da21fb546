#!/usr/bin/env python3
"""Generates the value program from the platform's own headers.

Reads clang's JSON AST and the preprocessor's `-dD` output of one translation unit that includes
every header of platform/include/zulplatform/, keeps what those headers declare, and writes one
C++ program that prints a `name value` line for each:

  constants (constexpr variables, enumerators, integer-valued object-like macros): their value;
  types (aliases, enums, complete structs and unions): sizeof and alignof, and each named field's
    offset;
  interfaces (structs with virtual methods): each method's vtable slot, taken from a
    pointer-to-member of the method's declared signature (so a signature that differs does not
    compile).

The service functions the headers declare (not the inline helpers) are only checked to exist.
Not printed, by kind: functions, templates and their specializations, incomplete types, the
platform's own names (prefix ZUL or Platform), and the macros that take arguments or expand to
nothing. Names in the not-compared list are printed only by the Linux build, marked `absent`.

Usage: generate.py AST_JSON MACROS_TXT HEADER_DIR NOT_COMPARED OUT_DIR
"""
import json
import re
import sys

ast_path, macros_path, header_dir, not_compared_path, out_dir = sys.argv[1:6]
header_dir = header_dir.rstrip("/") + "/"


def ours(name):
    return name.startswith("ZUL") or name.startswith("Platform")


# ---- The not-compared list: NAME KIND REASON... --------------------------------------------------
not_compared = {}
for number, line in enumerate(open(not_compared_path), 1):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    fields = line.split(None, 2)
    if len(fields) < 3 or fields[1] not in ("absent", "own", "opaque"):
        sys.exit(f"{not_compared_path}:{number}: want 'NAME absent|own|opaque WHY', got: {line}")
    not_compared[fields[0]] = fields[1]

# ---- Walk the AST in document order, tracking the file of each location ---------------------------
# The JSON dump names a location's file only when it differs from the previous location written.
current_file = [None]


def follow(loc):
    if not loc:
        return
    if "spellingLoc" in loc:
        follow(loc["spellingLoc"])
        follow(loc["expansionLoc"])
    elif "file" in loc:
        current_file[0] = loc["file"]


def visit(node):
    """Follows the node's locations; returns the file its declaration is expanded in."""
    follow(node.get("loc"))
    where = current_file[0]
    span = node.get("range", {})
    follow(span.get("begin"))
    follow(span.get("end"))
    for child in node.get("inner", []):
        visit(child)
    return where


entries = []  # (declared name, C++ statement)
declared = set()  # every name the headers declare, of any kind
interfaces = {}
services = []  # functions the platform implements (not inline helpers): the SDK must declare them


def add(key, statement):
    """key: the declared name, or STRUCT.FIELD for a field's offset."""
    entries.append((key, statement))


def virtual_methods(record):
    return [c for c in record.get("inner", []) if c["kind"] == "CXXMethodDecl" and c.get("virtual")]


tree = json.load(open(ast_path))
for node in tree["inner"]:
    where = visit(node)
    if not where or not where.startswith(header_dir):
        continue
    kind, name = node["kind"], node.get("name")
    declared.add(name)
    for c in node.get("inner", []):
        if kind in ("LinkageSpecDecl", "EnumDecl"):
            declared.add(c.get("name"))
    if not name or ours(name) or node.get("isImplicit"):
        continue
    if kind == "FunctionDecl":
        if not node.get("inline") and not name.startswith("operator"):
            services.append(name)
    elif kind == "VarDecl":
        add(name, f'zv::value("{name}", {name});')
    elif kind in ("TypeAliasDecl", "TypedefDecl"):
        add(name, f'zv::type<{name}>("{name}");')
    elif kind == "EnumDecl":
        add(name, f'zv::type<{name}>("{name}");')
        for c in node.get("inner", []):
            if c["kind"] == "EnumConstantDecl":
                add(c["name"], f'zv::value("{c["name"]}", {c["name"]});')
    elif kind == "CXXRecordDecl" and node.get("completeDefinition"):
        methods = virtual_methods(node)
        if methods or name == "IUnknown":
            interfaces[name] = node
            seen = set()
            for m in methods:
                if m["name"] in seen:
                    sys.exit(f"generate.py: {name}::{m['name']} is overloaded; give it its own line")
                seen.add(m["name"])
                signature = m["type"]["qualType"]
                result, params = re.match(r"^(.*?)\s*(\(.*\))$", signature).groups()
                pointer = (f"static_cast<{result} ({name}::*){params}>"
                           f"(&{name}::{m['name']})")
                add(name, f'zv::slot("{name}::{m["name"]}", {pointer});')
            continue
        add(name, f'zv::type<{name}>("{name}");')
        for c in node.get("inner", []):
            if c["kind"] in ("FieldDecl", "IndirectFieldDecl") and c.get("name"):
                field = f"{name}.{c['name']}"
                declared.add(field)
                add(field, f'zv::offset("{field}", offsetof({name}, {c["name"]}));')

# ---- Object-like macros with a value --------------------------------------------------------------
macro_file = None
for line in open(macros_path):
    marker = re.match(r'^# \d+ "([^"]*)"', line)
    if marker:
        macro_file = marker.group(1)
        continue
    define = re.match(r"^#define (\w+)(\(?)\s*(.*)$", line)
    if define and macro_file and macro_file.startswith(header_dir):
        name, takes_arguments, body = define.groups()
        declared.add(name)
        if takes_arguments or not body.strip() or ours(name) or name.startswith("__"):
            continue
        add(name, f'zv::value("{name}", {name});')

# ---- Keep the list honest --------------------------------------------------------------------------
stale = sorted(set(not_compared) - declared)
if stale:
    sys.exit("generate.py: the not-compared list names what our headers no longer define: "
             + ", ".join(stale))

# ---- The programs -------------------------------------------------------------------------------
with open(f"{out_dir}/values.cpp", "w") as out:
    out.write("// Generated by tests/values/generate.py from platform/include/zulplatform/.\n")
    out.write('#include "values.h"\n\nint main() {\n')
    for key, statement in entries:
        if key in not_compared or key.split(".")[0] in not_compared:
            out.write(f"#ifndef ZUL_VALUES_SDK\n  {{ zv::NotCompared marked; {statement} }}\n#endif\n")
        else:
            out.write(f"  {statement}\n")
    out.write("  return 0;\n}\n")

# Each service function and listed name used once, so that the SDK build's errors say which of
# them it does not declare (an error on a probe's line); probe-names.txt says, line for line, which
# of them it should.
probed = sorted(set(services) | set(not_compared))
with open(f"{out_dir}/probe.cpp", "w") as out, open(f"{out_dir}/probe-names.txt", "w") as names:
    out.write('#include "values.h"\n')
    for i, name in enumerate(probed):
        use = f"(void)&{name}" if name in services else f"(void)sizeof({name.replace('.', '::')})"
        out.write(f"void probe{i}() {{ {use}; }}\n")
        expected = "undeclared" if not_compared.get(name) in ("absent", "own") else "declared"
        names.write(f"{name} {expected}\n")
# The video subtypes, for the behaviour probe's sweep of formats.
with open(f"{out_dir}/formats.inc", "w") as out:
    for key, _ in entries:
        if key.startswith("MFVideoFormat_") and key not in not_compared:
            out.write(f'    {{"{key[len("MFVideoFormat_"):]}", {key}}},\n')
print(f"{len(entries)} lines, {len(interfaces)} interfaces, {len(not_compared)} not compared")
