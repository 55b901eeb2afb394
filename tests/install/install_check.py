#!/usr/bin/env python3
"""Checks where the install rules and the Debian package put things.

    install_check.py cmake-install BUILD_DIR
        `cmake --install` into temporary prefixes: one for all users
        (<prefix>/lib/vst, <prefix>/bin) and one inside a user's home
        (~/.vst for the plug-in).
    install_check.py deb BUILD_DIR CONVERTER_EXAMPLE
        Makes the package with `cpack -G DEB`, installs it with dpkg, scans the
        installed plug-in in place with real hosts' scanners, converts the
        example with the installed converter, checks the shared defaults
        folder, removes the package and checks that saved defaults stay, then
        purges it and checks that the emptied folders go.
        Needs root and dpkg; leaves the machine as it found it.

Exit status: 0 passed, 1 failed, 77 skipped (not root, no dpkg or cpack, or the
package is installed already).
"""

import fcntl
import grp
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realhost"))
import realhost_check  # noqa: E402  the real hosts' scanners and their sandbox

SKIP = 77
PACKAGE = "brannowick-free"
PLUGIN = "/usr/lib/vst/BrannowickFree.so"
LV2_BUNDLE = "/usr/lib/lv2/BrannowickFree.lv2"
CONVERTER = "/usr/bin/brannowick-convert"
SHARED = "/var/lib/Quarrybell"
FOLDER = SHARED + "/Brannowick"
DEFAULTS = FOLDER + "/BrannowickFree.dat"

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **options)


# What the LV2 bundle holds, installed as built.
LV2_BUNDLE_FILES = ["manifest.ttl", "brannowick_free.ttl", "presets.ttl", "BrannowickFree.so",
                    "brannowick_free_ui.ttl", "BrannowickFreeUI.so"]


def check_cmake_install(build):
    with tempfile.TemporaryDirectory() as root:
        system = os.path.join(root, "opt", "brannowick")
        result = run(["cmake", "--install", build, "--prefix", system])
        expect(result.returncode == 0, "cmake --install for all users: " + result.stderr)
        expect(os.path.isfile(os.path.join(system, "lib", "vst", "BrannowickFree.so")), "plug-in in <prefix>/lib/vst")
        expect(os.access(os.path.join(system, "bin", "brannowick-convert"), os.X_OK), "converter in <prefix>/bin")
        if os.path.isdir(os.path.join(build, "lv2", "BrannowickFree.lv2")):
            for name in LV2_BUNDLE_FILES:
                expect(os.path.isfile(os.path.join(system, "lib", "lv2", "BrannowickFree.lv2", name)),
                       f"{name} in <prefix>/lib/lv2/BrannowickFree.lv2")

        home = os.path.join(root, "home")
        os.makedirs(home)
        user = os.path.join(home, ".local")
        env = dict(os.environ, HOME=home)
        env.pop("DESTDIR", None)
        result = run(["cmake", "--install", build, "--prefix", user], env=env)
        expect(result.returncode == 0, "cmake --install for one user: " + result.stderr)
        expect(os.path.isfile(os.path.join(home, ".vst", "BrannowickFree.so")), "plug-in in ~/.vst")
        expect(not os.path.exists(os.path.join(user, "lib", "vst")), "no plug-in below a user prefix")
        expect(os.access(os.path.join(user, "bin", "brannowick-convert"), os.X_OK), "converter in ~/.local/bin")
        if os.path.isdir(os.path.join(build, "lv2", "BrannowickFree.lv2")):
            for name in LV2_BUNDLE_FILES:
                expect(os.path.isfile(os.path.join(home, ".lv2", "BrannowickFree.lv2", name)),
                       f"{name} in ~/.lv2/BrannowickFree.lv2")
            expect(not os.path.exists(os.path.join(user, "lib", "lv2")), "no LV2 bundle below a user prefix")
    return 0


class SharedFolderState:
    """What /var/lib/Quarrybell held before, to put back afterwards."""

    def __init__(self):
        self.existed = os.path.lexists(SHARED)
        self.saved = tempfile.mkdtemp(prefix="brannowick-shared-")
        if self.existed:
            shutil.copytree(SHARED, os.path.join(self.saved, "copy"), symlinks=True)

    def restore(self):
        if os.path.lexists(SHARED):
            shutil.rmtree(SHARED, ignore_errors=True)
        if self.existed:
            shutil.copytree(os.path.join(self.saved, "copy"), SHARED, symlinks=True)
            # copytree copies modes; owners and groups too:
            for folder, folders, files in os.walk(os.path.join(self.saved, "copy")):
                for name in [""] + folders + files:
                    source = os.path.join(folder, name)
                    target = os.path.join(SHARED, os.path.relpath(source, os.path.join(self.saved, "copy")))
                    status = os.lstat(source)
                    os.lchown(target, status.st_uid, status.st_gid)
                    if not stat.S_ISLNK(status.st_mode):
                        os.chmod(target, stat.S_IMODE(status.st_mode))
        shutil.rmtree(self.saved, ignore_errors=True)


def check_deb(build, example):
    if os.geteuid() != 0:
        print("not root: skipped")
        return SKIP
    for tool in ("dpkg", "dpkg-deb", "cpack"):
        if not shutil.which(tool):
            print(tool + " not found: skipped")
            return SKIP
    if not any(os.access(scanner, os.X_OK) for scanner in (realhost_check.ARDOUR_SCANNER, realhost_check.QTRACTOR_SCANNER)):
        print("no real host's scanner installed: skipped")
        return SKIP
    # One package run at a time on the machine.
    lock = open("/tmp/brannowick-deb-check.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout.startswith("install ok"):
        print(PACKAGE + " is installed on this machine already: skipped")
        return SKIP
    vst_folder_existed = os.path.isdir("/usr/lib/vst")
    state = SharedFolderState()
    installed = False
    work = tempfile.mkdtemp(prefix="brannowick-deb-")
    try:
        result = run(["cpack", "-G", "DEB", "-B", work, "--config", os.path.join(build, "CPackConfig.cmake")])
        debs = [name for name in os.listdir(work) if name.endswith(".deb")]
        expect(result.returncode == 0 and len(debs) == 1, "cpack made one package: " + result.stdout + result.stderr)
        if len(debs) != 1:
            return 1
        deb = os.path.join(work, debs[0])
        if shutil.which("lintian"):
            findings = [line for line in run(["lintian", deb]).stdout.splitlines() if line[:2] in ("E:", "W:")]
            expect(not findings, "lintian finds no error or warning: " + "; ".join(findings))
        else:
            print("lintian not found: the package's lint is not checked")
        result = run(["dpkg-deb", "--contents", deb])
        for path in ("usr/share/doc/brannowick-free/copyright", "usr/share/doc/brannowick-free/changelog.gz",
                     "usr/share/man/man1/brannowick-convert.1.gz"):
            expect(path in result.stdout, "the package holds " + path)
        control = run(["dpkg-deb", "--info", deb]).stdout
        for script in ("postinst", "postrm"):
            expect(script in control, f"the package carries its {script}")
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libsndfile1", "libcairo2"):
            expect(library in depends, f"runtime dependency {library} declared: {depends.strip()}")

        result = run(["dpkg", "-i", deb])
        installed = True
        expect(result.returncode == 0, "dpkg -i: " + result.stdout + result.stderr)
        expect(os.path.isfile(PLUGIN), "plug-in installed in /usr/lib/vst")
        expect(os.access(CONVERTER, os.X_OK), "converter installed in /usr/bin")
        lv2_built = os.path.isdir(os.path.join(build, "lv2", "BrannowickFree.lv2"))
        if lv2_built:
            for name in LV2_BUNDLE_FILES:
                expect(os.path.isfile(os.path.join(LV2_BUNDLE, name)), f"{name} installed in {LV2_BUNDLE}")
            if shutil.which("lv2info"):
                result = run(["lv2info", "urn:quarrybell:brannowick-free"], env=dict(os.environ, LV2_PATH="/usr/lib/lv2"))
                expect(f"Bundle:            file://{LV2_BUNDLE}/" in result.stdout,
                       "lilv finds the installed bundle: " + result.stdout[:300] + result.stderr[:300])

        # The shared defaults folder: group audio, set-group-ID, group-writable,
        # nothing world-writable.
        status = os.stat(FOLDER)
        expect(grp.getgrgid(status.st_gid).gr_name == "audio", "defaults folder belongs to group audio")
        expect(status.st_mode & stat.S_ISGID, "defaults folder is set-group-ID")
        expect(status.st_mode & stat.S_IWGRP, "defaults folder is group-writable")
        for path in (SHARED, FOLDER):
            expect(not os.stat(path).st_mode & stat.S_IWOTH, path + " is not world-writable")

        # Real hosts' scanners on the installed library, where it lies.
        if os.access(realhost_check.ARDOUR_SCANNER, os.X_OK):
            sandbox = realhost_check.Sandbox(PLUGIN)
            sandbox.plugin = PLUGIN
            try:
                info = realhost_check.scan_with_ardour(sandbox)
                expect(info is not None and info.get("name") == realhost_check.NAME, "Ardour's scanner finds the plug-in")
            finally:
                sandbox.remove()
        if os.access(realhost_check.QTRACTOR_SCANNER, os.X_OK):
            sandbox = realhost_check.Sandbox(PLUGIN)
            try:
                result = sandbox.run([realhost_check.QTRACTOR_SCANNER], 120, stdin=f"VST:{PLUGIN}\n")
                expect(f"|{realhost_check.NAME}|" in result.stdout, "Qtractor's scanner finds the plug-in: " + result.stdout)
            finally:
                sandbox.remove()
        failures.extend(realhost_check.failures)

        with tempfile.TemporaryDirectory() as folder:
            result = run([CONVERTER, example, "-d", folder, "-q"])
            expect(result.returncode == 0 and os.path.isfile(os.path.join(folder, "snare-groove.mid")),
                   "the installed converter converts the example: " + result.stderr)

        # A saved default, then removal: the package goes, the defaults stay.
        wrote_defaults = not os.path.exists(DEFAULTS)
        if wrote_defaults:
            with open(DEFAULTS, "w") as saved:
                saved.write("hitCurve;0.700000\r\n")
        result = run(["dpkg", "-r", PACKAGE])
        expect(result.returncode == 0, "dpkg -r: " + result.stdout + result.stderr)
        installed = result.returncode != 0
        expect(not os.path.exists(PLUGIN) and not os.path.exists(CONVERTER), "package files removed")
        if lv2_built:
            expect(not os.path.exists(LV2_BUNDLE), "LV2 bundle removed")
        expect(os.path.isfile(DEFAULTS), "saved defaults stay after removal")

        # Purge removes the defaults folders once nothing is left in them.
        if wrote_defaults:
            os.unlink(DEFAULTS)
        result = run(["dpkg", "--purge", PACKAGE])
        expect(result.returncode == 0, "dpkg --purge: " + result.stdout + result.stderr)
        if not state.existed:
            expect(not os.path.lexists(SHARED), "purge removes the empty defaults folders")
    finally:
        if installed:
            run(["dpkg", "--purge", PACKAGE])
        else:
            run(["dpkg", "--purge", PACKAGE])  # forgets the removed package's record
        state.restore()
        if not vst_folder_existed and os.path.isdir("/usr/lib/vst") and not os.listdir("/usr/lib/vst"):
            os.rmdir("/usr/lib/vst")
        shutil.rmtree(work, ignore_errors=True)
        lock.close()
    return 1 if failures else 0


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("cmake-install", "deb"):
        print(__doc__)
        return 2
    if sys.argv[1] == "cmake-install":
        status = check_cmake_install(sys.argv[2])
    else:
        if len(sys.argv) != 4:
            print(__doc__)
            return 2
        status = check_deb(sys.argv[2], sys.argv[3])
    if status == 0 and not failures:
        print(sys.argv[1] + ": passed")
    return 1 if failures else status


if __name__ == "__main__":
    sys.exit(main())
