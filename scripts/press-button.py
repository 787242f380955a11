#!/usr/bin/python3
"""Presses a button of a running app by its text, through the desktop's accessibility bus.

    press-button.py PID TEXT [TEXT...]   presses the first showing, enabled button named one of TEXT
    press-button.py PID --wait TEXT      only waits until such a button shows
    press-button.py PID --first-row TEXT prints the screen centre "X Y" of the first row of the
                                         showing list named TEXT (for a click where it is)

Waits up to 20 seconds for the button; exits 1, listing the buttons it saw, when none
shows. Used by screen-tour.sh, which runs the app with its accessibility bridge on."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The roles of a list and of its rows.
LIST_ROLES = {getattr(Atspi.Role, name) for name in ("LIST", "LIST_BOX", "TABLE", "TREE_TABLE", "TREE")
              if hasattr(Atspi.Role, name)}

# The roles a button may have; older bindings name fewer of them.
BUTTON_ROLES = {getattr(Atspi.Role, name) for name in ("PUSH_BUTTON", "TOGGLE_BUTTON", "BUTTON")
                if hasattr(Atspi.Role, name)}


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            return child
    return None


def buttons(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        role = node.get_role()
        states = node.get_state_set()
    except Exception:
        return
    if not states.contains(Atspi.StateType.SHOWING) and depth > 1:
        return
    if role in BUTTON_ROLES:
        yield node, states
    for i in range(node.get_child_count()):
        yield from buttons(node.get_child_at_index(i), depth + 1)


def nodes(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.get_state_set()
    except Exception:
        return
    if not states.contains(Atspi.StateType.SHOWING) and depth > 1:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from nodes(node.get_child_at_index(i), depth + 1)


def first_row(pid, name):
    """The centre of the first row of the showing list `name`, on the screen."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        app = app_of(pid)
        for node in nodes(app) if app else []:
            try:
                if node.get_role() not in LIST_ROLES or (node.get_name() or "") != name:
                    continue
                for i in range(node.get_child_count()):
                    row = node.get_child_at_index(i)
                    box = row.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
                    if box.width > 0 and box.height > 0:
                        print(box.x + box.width // 2, box.y + box.height // 2)
                        return 0
            except Exception:
                continue
        time.sleep(0.2)
    print(f"no showing list named {name!r} with a row", file=sys.stderr)
    return 1


def main():
    args = sys.argv[1:]
    pid = int(args.pop(0))
    if args and args[0] == "--first-row":
        return first_row(pid, args[1])
    wait_only = bool(args) and args[0] == "--wait"
    if wait_only:
        args.pop(0)
    names = set(args)
    seen = set()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        app = app_of(pid)
        for node, states in buttons(app) if app else []:
            name = node.get_name() or ""
            seen.add(name)
            if name in names and states.contains(Atspi.StateType.ENABLED):
                if not wait_only:
                    node.get_action_iface().do_action(0)
                return 0
        time.sleep(0.2)
    print(f"no enabled button named {sorted(names)}; showing: {sorted(seen)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
