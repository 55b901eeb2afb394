#!/usr/bin/env python3
"""Runs the package's maintainer scripts against what a member of group audio
(or a careless administrator) may have left at the shared defaults folder.

    maintainer_scripts_check.py PACKAGING_DIR [RACE_SECONDS]

Each case runs as root in a private mount namespace, with a fresh tmpfs over
/var/lib (and a copy of /etc/group where a case needs one), so the machine's
own folders are never touched. After each case no path outside the two
folders may have changed owner, group or mode, and configure must exit 0.

Exit status: 0 passed, 1 failed, 77 skipped (not root, or no mount namespace).
"""

import grp
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
VAR_LIB = "/var/lib"
PARENT = VAR_LIB + "/Quarrybell"
FOLDER = PARENT + "/Brannowick"
SAVED = FOLDER + "/BrannowickFree.dat"
NOBODY = 65534

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def snapshot(root):
    """Owner, group and mode of every path below root, links not followed."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in [""] + folders + files:
            path = os.path.normpath(os.path.join(folder, name))
            status = os.lstat(path)
            state[path] = (status.st_uid, status.st_gid, status.st_mode)
    return state


def changed_outside_folders(before, after):
    ours = {PARENT, FOLDER}
    return sorted(path for path in before if path not in ours and after.get(path) != before[path])


def run_script(packaging, name, argument):
    return subprocess.run(["sh", os.path.join(packaging, name), argument], capture_output=True, text=True, timeout=120)


def audio_gid():
    try:
        return grp.getgrnam("audio").gr_gid
    except KeyError:
        return None


def fresh_var_lib():
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "brannowick-check", VAR_LIB], check=True)


def make_victim_folder(path, mode):
    os.mkdir(path)
    os.chmod(path, mode)


def make_victim_file(path, mode, text="victim\n"):
    with open(path, "w") as victim:
        victim.write(text)
    os.chmod(path, mode)


# ---- the cases: each sets up /var/lib, returns a check to run after configure ----


def case_fresh_machine():
    def check(result):
        status = os.lstat(FOLDER)
        expect(stat.S_ISDIR(status.st_mode) and status.st_uid == 0, "fresh: the folder is made, owned by root")
        expect(status.st_gid == audio_gid(), "fresh: the folder belongs to group audio")
        expect(stat.S_IMODE(status.st_mode) == 0o2775, "fresh: the folder is 2775: %o" % stat.S_IMODE(status.st_mode))
        expect(stat.S_IMODE(os.lstat(PARENT).st_mode) == 0o755, "fresh: the parent is 0755")

    return check


def case_saved_defaults_kept():
    os.makedirs(FOLDER)
    make_victim_file(SAVED, 0o600, "hitCurve;0.700000\r\n")

    def check(result):
        status = os.lstat(SAVED)
        expect(stat.S_IMODE(status.st_mode) == 0o600 and status.st_gid == 0, "kept: the saved file is not touched")
        with open(SAVED, newline="") as saved:
            expect(saved.read() == "hitCurve;0.700000\r\n", "kept: the saved defaults are kept")

    return check


def case_folder_is_a_link():
    os.mkdir(PARENT)
    make_victim_folder(VAR_LIB + "/victim", 0o700)
    os.symlink(VAR_LIB + "/victim", FOLDER)

    def check(result):
        expect(os.path.islink(FOLDER), "folder link: the link is left as it is")
        expect("symbolic link" in result.stderr, "folder link: a warning names it: " + result.stderr)

    return check


def case_parent_is_a_link():
    make_victim_folder(VAR_LIB + "/victim", 0o700)
    os.symlink(VAR_LIB + "/victim", PARENT)

    def check(result):
        expect(not os.path.exists(VAR_LIB + "/victim/Brannowick"), "parent link: nothing made through it")

    return check


def case_file_in_place_of_folder():
    os.mkdir(PARENT)
    make_victim_file(FOLDER, 0o644)

    def check(result):
        expect(os.path.isfile(FOLDER), "file as folder: the file is left as it is")
        expect("in the way" in result.stderr, "file as folder: a warning names it: " + result.stderr)

    return check


def case_file_in_place_of_parent():
    make_victim_file(PARENT, 0o644)

    def check(result):
        expect(os.path.isfile(PARENT), "file as parent: the file is left as it is")

    return check


def case_folder_of_another_owner():
    os.mkdir(PARENT)
    os.mkdir(FOLDER)
    os.chown(FOLDER, NOBODY, NOBODY)
    os.chmod(FOLDER, 0o700)

    def check(result):
        status = os.lstat(FOLDER)
        expect(status.st_uid == NOBODY and stat.S_IMODE(status.st_mode) == 0o700, "foreign folder: left as it is")

    return check


def case_saved_file_is_a_link():
    os.makedirs(FOLDER)
    make_victim_file(VAR_LIB + "/shadow", 0o600)
    os.symlink(VAR_LIB + "/shadow", SAVED)

    def check(result):
        expect(os.path.islink(SAVED), "saved link: the link is left as it is")

    return check


def case_group_writable_parent_with_planted_link():
    # A parent an older setup left group-writable: a member may have planted a link.
    os.mkdir(PARENT)
    os.chown(PARENT, 0, audio_gid())
    os.chmod(PARENT, 0o775)
    make_victim_folder(VAR_LIB + "/victim", 0o700)
    os.symlink(VAR_LIB + "/victim", FOLDER)

    def check(result):
        expect(stat.S_IMODE(os.lstat(PARENT).st_mode) == 0o755, "planted link: the parent is closed to 0755")

    return check


def case_no_group_audio():
    without = tempfile.NamedTemporaryFile("w", delete=False, dir="/run")
    with open("/etc/group") as groups:
        without.write("".join(line for line in groups if not line.startswith("audio:")))
    without.close()
    subprocess.run(["mount", "--bind", without.name, "/etc/group"], check=True)
    os.unlink(without.name)

    def check(result):
        status = os.lstat(FOLDER)
        expect(status.st_gid == 0 and stat.S_IMODE(status.st_mode) == 0o755, "no audio group: the folder is root's, 0755")
        expect("no group audio" in result.stderr, "no audio group: a warning says so: " + result.stderr)

    return check


CASES = [
    case_fresh_machine,
    case_saved_defaults_kept,
    case_folder_is_a_link,
    case_parent_is_a_link,
    case_file_in_place_of_folder,
    case_file_in_place_of_parent,
    case_folder_of_another_owner,
    case_saved_file_is_a_link,
    case_group_writable_parent_with_planted_link,
    case_no_group_audio,
]


def swapper(victim, seconds):
    """As a member of group audio: swaps the saved file between a file and a link to the victim."""
    code = f"""
import os, time
end = time.monotonic() + {seconds}
saved, link, plain = {SAVED!r}, {SAVED + ".l"!r}, {SAVED + ".f"!r}
while time.monotonic() < end:
    try:
        os.symlink({victim!r}, link); os.rename(link, saved)
        with open(plain, "w") as f: f.write("x")
        os.rename(plain, saved)
    except OSError:
        for p in (link, plain):
            try: os.unlink(p)
            except OSError: pass
"""
    return subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", f"--groups={audio_gid()}",
                             sys.executable, "-c", code])


def check_racing_swap(packaging, seconds):
    fresh_var_lib()
    try:
        make_victim_file(VAR_LIB + "/victim", 0o600)
        run_script(packaging, "postinst", "configure")
        before = snapshot(VAR_LIB)
        member = swapper(VAR_LIB + "/victim", seconds)
        runs = 0
        while member.poll() is None:
            result = run_script(packaging, "postinst", "configure")
            expect(result.returncode == 0, "race: configure exits 0: " + result.stderr)
            runs += 1
        status = os.lstat(VAR_LIB + "/victim")
        expect((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (0, 0, 0o600),
               f"race: the victim is still root:root 0600 after {runs} configure runs")
        after = snapshot(VAR_LIB)
        changed = [path for path in changed_outside_folders(before, after) if not path.startswith(SAVED)]
        expect(not changed, "race: nothing else changed: " + ", ".join(changed))
    finally:
        subprocess.run(["umount", VAR_LIB])


def check_purge(packaging):
    cases = [
        ("empty folders", lambda: os.makedirs(FOLDER), False, False),
        ("saved defaults", lambda: (os.makedirs(FOLDER), make_victim_file(SAVED, 0o664)), True, True),
        ("folder is a link", lambda: (os.mkdir(PARENT), os.mkdir(VAR_LIB + "/victim"),
                                      os.symlink(VAR_LIB + "/victim", FOLDER)), True, True),
    ]
    for name, setup, parent_stays, folder_stays in cases:
        fresh_var_lib()
        try:
            setup()
            result = run_script(packaging, "postrm", "purge")
            expect(result.returncode == 0, f"purge, {name}: exits 0: " + result.stderr)
            expect(os.path.lexists(PARENT) == parent_stays, f"purge, {name}: the parent {'stays' if parent_stays else 'goes'}")
            expect(os.path.lexists(FOLDER) == folder_stays, f"purge, {name}: the folder {'stays' if folder_stays else 'goes'}")
            if name == "folder is a link":
                expect(os.path.isdir(VAR_LIB + "/victim"), "purge: the link's target stays")
            result = run_script(packaging, "postrm", "remove")
            expect(result.returncode == 0, f"remove, {name}: exits 0")
        finally:
            subprocess.run(["umount", VAR_LIB])


def inside(packaging, race_seconds):
    if audio_gid() is None:
        print("no group audio on this machine: skipped")
        return SKIP
    for case in CASES:
        print(case.__name__)
        fresh_var_lib()
        try:
            check = case()
            before = snapshot(VAR_LIB)
            result = run_script(packaging, "postinst", "configure")
            expect(result.returncode == 0, f"{case.__name__}: configure exits 0: {result.stderr}")
            check(result)
            changed = changed_outside_folders(before, snapshot(VAR_LIB))
            expect(not changed, f"{case.__name__}: nothing outside the folders changed: " + ", ".join(changed))
            again = run_script(packaging, "postinst", "configure")
            expect(again.returncode == 0, f"{case.__name__}: a second configure exits 0")
        finally:
            subprocess.run(["umount", VAR_LIB])
            if case is case_no_group_audio:
                subprocess.run(["umount", "/etc/group"])
    print("racing swap")
    check_racing_swap(packaging, race_seconds)
    print("purge")
    check_purge(packaging)
    return 1 if failures else 0


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--inside":
        packaging, seconds = sys.argv[2], float(sys.argv[3])
        status = inside(packaging, seconds)
        if status == 0:
            print("maintainer scripts: passed")
        return status
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("not root: skipped")
        return SKIP
    packaging = os.path.abspath(sys.argv[1])
    seconds = sys.argv[2] if len(sys.argv) == 3 else "5"
    unshare = shutil.which("unshare")
    if not unshare or not shutil.which("setpriv") or subprocess.run(
            [unshare, "--mount", "--propagation", "private", "true"]).returncode != 0:
        print("no private mount namespace here (unshare --mount): skipped")
        return SKIP
    return subprocess.run([unshare, "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--inside", packaging, seconds]).returncode


if __name__ == "__main__":
    sys.exit(main())
