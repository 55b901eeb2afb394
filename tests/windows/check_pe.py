"""Reads `objdump -p` of a plug-in DLL on stdin and checks what a host sees of
it: the machine, exactly the two entry symbols, and imports only of DLLs that
every Windows ships (no C++ runtime, thread library or zlib of our own)."""
import re
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll", "ole32.dll"}
MACHINES = {"win32": "i386", "win64": "x86-64"}

text = sys.stdin.read()
arch = sys.argv[1]
failures = []

fmt = re.search(r"file format (\S+)", text)
expected_format = "pei-" + MACHINES[arch]
if not fmt or fmt.group(1) != expected_format:
    failures.append(f"file format {fmt.group(1) if fmt else '?'}, expected {expected_format}")

table = text.split("[Ordinal/Name Pointer] Table", 1)
exports = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1], re.M) if len(table) == 2 else []
if sorted(exports) != ["VSTPluginMain", "main"]:
    failures.append(f"exports {exports}, expected exactly VSTPluginMain and main")

imports = [name.lower() for name in re.findall(r"DLL Name: (\S+)", text)]
if not imports:
    failures.append("no import table found")
foreign = [name for name in imports if name not in SYSTEM_DLLS]
if foreign:
    failures.append(f"imports DLLs Windows does not ship: {foreign}")

for failure in failures:
    print("FAIL", failure)
if failures:
    sys.exit(1)
print(f"{expected_format}: exports {', '.join(sorted(exports))}; imports {', '.join(sorted(imports))}")
