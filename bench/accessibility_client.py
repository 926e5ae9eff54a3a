#!/usr/bin/python3
# A screen reader's side for bench/accessibility.sh: listens on the accessibility bus for the
# events a screen reader follows (focus, selection, name changes) and, for each, reads the object
# it names as a reader does before speaking: its name, role, states, its place in its parent and,
# for a table cell, its row and its row and column headers. Runs until it is terminated; then
# prints how many events it read to standard error.
import signal
import sys

import pyatspi
from gi.repository import GLib

read = 0


def on_event(event):
    global read
    try:
        source = event.source
        source.name
        source.getRole()
        source.getState()
        parent = source.parent
        index = source.getIndexInParent()
        if parent is not None and source.getRole() == pyatspi.ROLE_TABLE_CELL:
            table = parent.queryTable()
            row = table.getRowAtIndex(index)
            column = table.getColumnAtIndex(index)
            table.getRowHeader(row).name
            table.getColumnHeader(column).name
        read += 1
    except Exception:
        pass  # an object already gone (a cell of a window that moved on)


def stop():
    print(f"events read: {read}", file=sys.stderr)
    pyatspi.Registry.stop()
    return GLib.SOURCE_REMOVE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:focused", "object:state-changed:selected",
    "object:property-change:accessible-name")
print("listening", flush=True)
pyatspi.Registry.start()
