#!/usr/bin/python3
"""The window as a screen reader meets it: its accessibility tree over AT-SPI.

Run inside a D-Bus session on an X display (see tests/window/CMakeLists.txt). Copies the built
window into a bundle of its own whose engine is a stand-in that prints a progress line with the
engine's text bar and waits, presses «Установить» through AT-SPI, and checks the tree: the window
is a frame named by its title, no label's description repeats its name, no spoken name carries
the text bar, and the progress bar is read-only (no actions). Exits 1 naming what failed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

built = sys.argv[1]  # the built bundle's executable
work = tempfile.mkdtemp(prefix="zort-a11y-")
bundle = os.path.join(work, "ZortInstaller.app")
os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
os.makedirs(os.path.join(bundle, "Contents", "Resources"))
shutil.copy(built, os.path.join(bundle, "Contents", "MacOS", "ZortInstaller"))
os.chmod(os.path.join(bundle, "Contents", "MacOS", "ZortInstaller"), 0o755)
with open(os.path.join(bundle, "Contents", "Resources", "install-plan.json"), "w") as f:
    f.write('{"Assets":[{"Size":1000},{"Size":3000}]}')
engine = os.path.join(bundle, "Contents", "Resources", "Zort-Setup")
with open(engine, "w") as f:
    f.write("#!/bin/sh\nprintf '\\n1 из 1   shell   ·   1000 Б\\nПодключение к источнику…\\n'\n"
            "printf 'Загрузка [====......] 41%%  410 Б / 1000 Б\\n'\nexec sleep 60\n")
os.chmod(engine, 0o755)

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", HOME=work, QT_QPA_PLATFORM="xcb")
env.pop("XDG_CONFIG_HOME", None)
window = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "ZortInstaller")], env=env)
failures = []


def walk(node, out):
    out.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, out)
    return out


def actions(node):
    try:
        a = node.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except NotImplementedError:
        return []


def application(timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "ZortInstaller" and app.childCount:
                return app
        time.sleep(0.2)
    return None


def wait(condition, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.2)
    return False


try:
    app = application()
    if app is None:
        sys.exit("the window never appeared on the accessibility bus")
    frame = app.getChildAtIndex(0)
    if frame.getRoleName() != "frame" or frame.name != "Установка Зорта":
        failures.append(f"the window is {frame.getRoleName()!r} named {frame.name!r}")
    nodes = walk(frame, [])
    install = [n for n in nodes if n.getRoleName() == "push button" and n.name == "Установить"]
    if not install or "Press" not in actions(install[0]):
        sys.exit("no «Установить» button to press")
    act = install[0].queryAction()
    act.doAction(actions(install[0]).index("Press"))

    def status():
        for n in walk(frame, []):
            if n.getRoleName() == "label" and n.name.startswith("Состояние:"):
                return n.name
        return ""
    if not wait(lambda: "410 Б" in status()):
        failures.append(f"the status never showed the download: {status()!r}")
    nodes = walk(frame, [])
    for n in nodes:
        role, name, description = n.getRoleName(), n.name or "", n.description or ""
        print(f"{role} | name={name!r} | description={description!r} | actions={actions(n)}")
        if "[=" in name or "..]" in name:
            failures.append(f"{role} {name!r} speaks the text bar")
        if role == "label" and description and description in name:
            failures.append(f"label {name!r} repeats its description {description!r}")
    bars = [n for n in nodes if n.getRoleName() == "progress bar"]
    if len(bars) != 1:
        failures.append(f"{len(bars)} progress bars")
    else:
        bar = bars[0]
        if bar.name != "Ход установки":
            failures.append(f"the bar is named {bar.name!r}")
        if actions(bar):
            failures.append(f"the bar offers actions {actions(bar)}")
        if not bar.description.endswith(" %"):
            failures.append(f"the bar does not read out its value: {bar.description!r}")
finally:
    window.terminate()
    window.wait()
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
