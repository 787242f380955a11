#!/usr/bin/python3
"""Presses a button of a running app by its text, through the desktop's accessibility bus.

    press-button.py PID TEXT [TEXT...]   presses the first showing, enabled button named one of TEXT
    press-button.py PID --wait TEXT      only waits until such a button shows
    press-button.py PID --first-row TEXT prints the screen centre "X Y" of the first row of the
                                         showing list named TEXT (for a click where it is)
    press-button.py PID --row TEXT       prints the screen centre "X Y" of the first showing row
                                         (or other item) whose name holds TEXT
    press-button.py PID --fill NAME TEXT types TEXT into the showing, enabled text field named
                                         NAME (a password field too)
    press-button.py PID --window TITLE … looks only in the app's window titled TITLE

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


# The roles of a text field.
FIELD_ROLES = {getattr(Atspi.Role, name) for name in ("PASSWORD_TEXT", "ENTRY", "TEXT") if hasattr(Atspi.Role, name)}

# The title of the only window looked in (--window), or None for all of them.
WINDOW = None


class Windows:
    """The app's accessible node, or only its window titled WINDOW."""

    def __init__(self, app):
        self.app = app

    def get_role(self):
        return self.app.get_role()

    def get_state_set(self):
        return self.app.get_state_set()

    def get_child_count(self):
        return len(self.children())

    def get_child_at_index(self, i):
        return self.children()[i]

    def children(self):
        every = [self.app.get_child_at_index(i) for i in range(self.app.get_child_count())]
        return [w for w in every if w is not None and (WINDOW is None or (w.get_name() or "") == WINDOW)]


def app_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            return Windows(child)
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


def centre_of(pid, candidates, what):
    """Prints the screen centre "X Y" of the first showing node that `candidates(node)`
    gives for a node of the app (a list of nodes, in order), waiting for one."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        app = app_of(pid)
        for node in nodes(app) if app else []:
            try:
                for found in candidates(node):
                    box = Atspi.Component.get_extents(found, Atspi.CoordType.SCREEN)
                    if box.width > 0 and box.height > 0:
                        print(box.x + box.width // 2, box.y + box.height // 2)
                        return 0
            except Exception:
                continue
        time.sleep(0.2)
    print(f"no showing {what}", file=sys.stderr)
    return 1


def first_row(pid, name):
    """The centre of the first row of the showing list `name`, on the screen."""
    def rows(node):
        if node.get_role() not in LIST_ROLES or (node.get_name() or "") != name:
            return []
        return [node.get_child_at_index(i) for i in range(node.get_child_count())]
    return centre_of(pid, rows, f"list named {name!r} with a row")


def row_with(pid, text):
    """The centre of the first showing item whose name holds `text`, on the screen."""
    return centre_of(pid, lambda node: [node] if text in (node.get_name() or "") else [],
                     f"item whose name holds {text!r}")


def fill(pid, name, text):
    """Types `text` into the showing, enabled field `name`."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        app = app_of(pid)
        for node in nodes(app) if app else []:
            try:
                if node.get_role() not in FIELD_ROLES or (node.get_name() or "") != name:
                    continue
                if not node.get_state_set().contains(Atspi.StateType.ENABLED):
                    continue
                Atspi.EditableText.set_text_contents(node, text)
                return 0
            except Exception:
                continue
        time.sleep(0.2)
    print(f"no enabled field named {name!r}", file=sys.stderr)
    return 1


def main():
    global WINDOW
    args = sys.argv[1:]
    pid = int(args.pop(0))
    if len(args) > 1 and args[0] == "--window":
        WINDOW = args[1]
        del args[:2]
    if args and args[0] == "--first-row":
        return first_row(pid, args[1])
    if args and args[0] == "--row":
        return row_with(pid, args[1])
    if args and args[0] == "--fill":
        return fill(pid, args[1], args[2])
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
                    Atspi.Action.do_action(node, 0)
                return 0
        time.sleep(0.2)
    print(f"no enabled button named {sorted(names)}; showing: {sorted(seen)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
