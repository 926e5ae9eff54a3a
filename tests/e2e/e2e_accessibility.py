#!/usr/bin/python3
# The screen reader's side of e2e_accessibility.sh: run inside a private session bus, on the
# display and the demo tables that the shell script set up. Starts the accessibility bus and
# firma, then reads and works the window through AT-SPI as a screen reader does (pyatspi): the
# tree, the tables' headers and cells against the rows that firma-admin export gives, the events
# after keys sent with xdotool, the delete confirmation, moving between the grids by the grids'
# focus action, and questions no reader should ask (places outside a table, a cell whose row is
# gone), which must leave firma running. Ends by closing the window: exit code 0, nothing on
# standard error.
#
# Environment: FIRMA, FIRMA_ADMIN, E2E_HELPER, E2E_DB (the tables), E2E_WORK (a scratch
# directory), DISPLAY.
import csv
import io
import os
import subprocess
import sys
import time
from decimal import ROUND_HALF_UP, Decimal

import pyatspi
from gi.repository import GLib

FIRMA = os.environ["FIRMA"]
ADMIN = os.environ["FIRMA_ADMIN"]
HELPER = os.environ["E2E_HELPER"]
DB = os.environ["E2E_DB"]
WORK = os.environ["E2E_WORK"]

GOODS_CAPTION = "Наименование товара"
STOCK_CAPTION = "Наличие товара"
# The goods grid's stored size leaves room for four data rows under its title row and its
# horizontal bar (the eight columns do not fit sideways).
GOODS_ROWS_SHOWN = 4

children = []


def fail(message):
    print("FAIL [accessibility]: " + message, file=sys.stderr)
    for p in reversed(children):
        if p.poll() is None:
            p.kill()
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


# ---------------------------------------------------------------- what the grid shows

# The demo tables' columns and the kinds of their fields; the display text of each kind as the
# grid shows it under the C locale (no currency symbol, no decimals for money; dates as
# mm/dd/yy, times on the 24-hour clock; memos as "(Memo)", or "(MEMO)" when they hold text).
KINDS = {
    "NAIM.db": {"Naim": "text", "Kod": "text", "EdIzm": "text", "Cena": "money",
                "Massa": "float", "DataPost": "date", "Vesovoy": "bool", "Opisanie": "memo"},
    "NALICH.DB": {"Nomer": "int", "Naim": "text", "Kolvo": "int", "Sklad": "text",
                  "DataPrih": "date", "Ves": "float", "Prinyat": "datetime"},
}


def shown(kind, value):
    if kind == "memo":
        return "(MEMO)" if value != "" else "(Memo)"
    if value == "":
        return ""
    if kind == "money":
        return str(Decimal(value).quantize(Decimal(1), rounding=ROUND_HALF_UP))
    if kind == "float":
        return format(float(value), ".15g")
    if kind == "bool":
        return "True" if value == "true" else "False"
    if kind in ("date", "datetime"):
        y, m, d = value[:10].split("-")
        text = f"{m}/{d}/{y[2:]}"
        return text + value[10:] if kind == "datetime" else text
    return value


def export(table):
    """The table's rows as the engine reads them, each as the grid shows it."""
    out = subprocess.run([ADMIN, "export", f"{DB}/{table}", "-"], capture_output=True,
                         check=True).stdout.decode()
    reader = csv.reader(io.StringIO(out))
    header = next(reader)
    kinds = KINDS[table]
    rows = [{name: value for name, value in zip(header, row)} for row in reader]
    shown_rows = [[shown(kinds[name], row[name]) for name in header] for row in rows]
    return header, rows, shown_rows


# ---------------------------------------------------------------- the reader's side

events = []


def on_event(event):
    try:
        source = event.source
        events.append((event.type, source, source.getRoleName(), source.name, event.detail1))
    except Exception as error:  # the source may be gone already (a cell of a scrolled window)
        events.append((event.type, None, "", str(error), event.detail1))


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.time() >= end:
            return
        time.sleep(0.02)


def wait_for(what, test, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        pump(0.05)
        try:
            result = test()
        except Exception:
            result = None
        if result:
            return result
    fail(f"{what}: not seen within {seconds} s")


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "firma":
            return app
    return None


def kids(obj):
    return [obj.getChildAtIndex(i) for i in range(obj.childCount)]


def has(obj, state):
    return obj.getState().contains(state)


def key(*keys):
    subprocess.run(["xdotool", "key", *keys], check=True)


def focus_event(test):
    """The newest focus event whose source passes `test`."""
    for kind, source, role, name, detail in reversed(events):
        if kind == "object:state-changed:focused" and detail == 1 and source is not None:
            try:
                if test(source):
                    return source
            except Exception:
                pass
    return None


def cell_row(table, cell):
    return table.queryTable().getRowAtIndex(cell.getIndexInParent())


def cell_column(table, cell):
    return table.queryTable().getColumnAtIndex(cell.getIndexInParent())


def table_cells(table):
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def row_header(table, row):
    return table.queryTable().getRowHeader(row)


# ---------------------------------------------------------------- start

bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                       stdout=subprocess.DEVNULL, stderr=open(f"{WORK}/bus.log", "w"))
children.append(bus)
time.sleep(0.5)
pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:focused", "object:state-changed:selected",
    "object:property-change:accessible-name")

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
err = open(f"{WORK}/firma.err", "w")
firma = subprocess.Popen([FIRMA], env=env, stdout=err, stderr=err)
children.append(firma)

app = wait_for("firma on the accessibility bus",
               lambda: (a := application()) is not None and a.childCount > 0 and a)
window = wait_for("the window Form1", lambda: next(
    (w for w in kids(app) if w.name == "Form1" and len(kids(w)) == 4), None))
form_id = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Form1$"],
                         capture_output=True, check=True).stdout.split()[0].decode()
subprocess.run(["xdotool", "windowfocus", "--sync", form_id], check=True)

# ---------------------------------------------------------------- 1. the tree

check(window.getRole() == pyatspi.ROLE_FRAME, f"the window is a {window.getRoleName()}")
parts = kids(window)
roles = [p.getRole() for p in parts]
check(roles == [pyatspi.ROLE_LABEL, pyatspi.ROLE_LABEL, pyatspi.ROLE_TABLE, pyatspi.ROLE_TABLE],
      f"the window's children: {[p.getRoleName() for p in parts]}")
label1, label2, goods, stock = parts
for label, caption in ((label1, GOODS_CAPTION), (label2, STOCK_CAPTION)):
    check(label.name == caption, f"label named {label.name!r}, shown {caption!r}")
    check(label.queryText().getText(0, -1) == caption, "a label's text")
for grid, caption, label in ((goods, GOODS_CAPTION, label1), (stock, STOCK_CAPTION, label2)):
    check(grid.name == caption, f"grid named {grid.name!r}, expected {caption!r}")
    labelled = [r for r in grid.getRelationSet()
                if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    check(labelled and labelled[0].getTarget(0) == label, f"{caption}: not labelled by its caption")
    check(grid.parent == window and grid.getIndexInParent() == parts.index(grid),
          "a grid's parent is the window")
print("tree: frame Form1 with two labels and two tables named after them")

# ---------------------------------------------------------------- 2. headers and cells

goods_header, goods_rows, goods_shown = export("NAIM.db")
stock_header, stock_rows, stock_shown = export("NALICH.DB")


def stock_of(naim):
    return [shown for row, shown in zip(stock_rows, stock_shown) if row["Naim"] == naim]


def check_table(grid, header, expected, first_record, count, what):
    t = grid.queryTable()
    check(t.nColumns == len(header), f"{what}: {t.nColumns} columns")
    titles = [t.getColumnHeader(c).name for c in range(t.nColumns)]
    check(titles == header, f"{what}: column headers {titles}")
    cells = table_cells(grid)
    check(1 <= len(cells) <= len(expected), f"{what}: {len(cells)} rows")
    check(cells == expected[:len(cells)], f"{what}: cells\n{cells}\nexpected\n{expected[:len(cells)]}")
    for r in range(len(cells)):
        header_cell = t.getRowHeader(r)
        description = f"record {first_record + r} of {count}"
        check(header_cell.description == description,
              f"{what}: row {r} header describes {header_cell.description!r}, not {description!r}")
    return cells


cells = check_table(goods, goods_header, goods_shown, 1, len(goods_rows), "goods")
check(len(cells) == GOODS_ROWS_SHOWN, f"goods: {len(cells)} rows, the grid shows {GOODS_ROWS_SHOWN}")
check(row_header(goods, 0).name == "current", "goods row 0 is current")
check(all(row_header(goods, r).name == "" for r in range(1, len(cells))), "one current row")
check(goods.description == f"NAIM.db, record 1 of {len(goods_rows)}",
      f"goods description {goods.description!r}")
first = goods_rows[0]["Naim"]
check_table(stock, stock_header, stock_of(first), 1, len(stock_of(first)), "stock")
check(has(goods, pyatspi.STATE_FOCUSED), "the goods grid has the focus at the start")
focused = goods.queryTable().getAccessibleAt(0, 0)
check(has(focused, pyatspi.STATE_FOCUSED) and has(focused, pyatspi.STATE_SELECTED),
      "the current cell is the focused and selected child")
print(f"cells: {len(cells)} goods rows and the stock of {first} equal firma-admin export")

# ---------------------------------------------------------------- 3. moves

events.clear()
key("Down")
cell = wait_for("focus on the next goods record", lambda: focus_event(
    lambda s: s.parent == goods and cell_row(goods, s) == 1))
check(cell.name == goods_shown[1][0], f"focused cell {cell.name!r}, expected {goods_shown[1][0]!r}")
check(has(cell, pyatspi.STATE_SELECTED), "the focused cell is selected")
check(row_header(goods, 1).name == "current" and row_header(goods, 0).name == "",
      "after Down the next row is current")
check(goods.description.endswith(f"record 2 of {len(goods_rows)}"), goods.description)

# Three more at full speed: the record window shifts by one, the last row is current.
events.clear()
key("--delay", "0", "Down", "Down", "Down")
last = GOODS_ROWS_SHOWN - 1
cell = wait_for("focus on the fifth goods record", lambda: focus_event(
    lambda s: s.parent == goods and s.name == goods_shown[4][0]))
check(cell_row(goods, cell) == last, f"the fifth record on row {cell_row(goods, cell)}")
check(row_header(goods, last).description == f"record 5 of {len(goods_rows)}", "record number")
check(table_cells(goods) == goods_shown[1:1 + GOODS_ROWS_SHOWN], "the shifted window's cells")
fifth = goods_rows[4]["Naim"]
wait_for("the stock grid following", lambda: table_cells(stock) == stock_of(fifth)[:len(table_cells(stock))])
print(f"moves: Down focuses the next record's cell; at the window's edge {goods_shown[4][0]!r}")

events.clear()
key("Right")
cell = wait_for("focus on the Kod cell", lambda: focus_event(
    lambda s: s.parent == goods and cell_column(goods, s) == 1 and cell_row(goods, s) == last))
kod = goods_rows[4]["Kod"]
check(cell.name == kod, f"Kod cell {cell.name!r}, expected {kod!r}")

# ---------------------------------------------------------------- 4. editing

events.clear()
subprocess.run(["xdotool", "type", "7"], check=True)
editor = wait_for("focus on the editor", lambda: focus_event(
    lambda s: s.getRole() == pyatspi.ROLE_TEXT))
check(editor.name == "Kod", f"the editor is named {editor.name!r}, not after its column")
text = editor.queryText()
check(text.getText(0, -1) == "7" and text.caretOffset == 1, "the editor's text and caret")
check(editor.parent == goods, "the editor belongs to its grid")
wait_for("the row header saying being edited", lambda: row_header(goods, last).name == "being edited")
check(any(kind == "object:property-change:accessible-name" and name == "being edited"
          for kind, _, _, name, _ in events), "no name change of the row header was sent")

events.clear()
key("Return")
cell = wait_for("focus back on the cell, written", lambda: focus_event(
    lambda s: s.parent == goods and s.getRole() == pyatspi.ROLE_TABLE_CELL and s.name == "7"))
check(row_header(goods, last).name == "being edited", "the record stays edited after Enter")
events.clear()
key("Escape")
wait_for("the cell's name back to the stored value", lambda: any(
    kind == "object:property-change:accessible-name" and role == "table cell" and name == kod
    for kind, _, role, name, _ in events))
wait_for("the row header back to current", lambda: row_header(goods, last).name == "current")
print("editing: the editor named Kod with its caret; the row header says being edited; "
      "Esc's cancel announced as the cell's name change")

# ---------------------------------------------------------------- 5. the delete confirmation

key("ctrl+Delete")
box = wait_for("the Confirm box", lambda: next(
    (w for w in kids(app) if w.name == "Confirm"), None))
check(box.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG), f"Confirm is a {box.getRoleName()}")


def leaves(obj):
    found = []
    for child in kids(obj):
        found.append((child.getRoleName(), child.name))
        found.extend(leaves(child))
    return found


inside = leaves(box)
check(("label", "Delete record?") in inside, f"the box's text: {inside}")
check(("push button", "OK") in inside and ("push button", "Cancel") in inside,
      f"the box's buttons: {inside}")
print(f"confirmation: {box.getRoleName()} Confirm with {inside}")
box_id = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Confirm$"],
                        capture_output=True, check=True).stdout.split()[0].decode()
subprocess.run(["xdotool", "windowfocus", "--sync", box_id], check=True)
key("Escape")
wait_for("the box gone", lambda: all(w.name != "Confirm" for w in kids(app)))
subprocess.run(["xdotool", "windowfocus", "--sync", form_id], check=True)
check(len(export("NAIM.db")[1]) == len(goods_rows), "Esc in the box deleted a record")

# ---------------------------------------------------------------- 6. from grid to grid

def focus_action(grid):
    action = grid.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("SetFocus" in names, f"{grid.name}: actions {names}")
    events.clear()
    action.doAction(names.index("SetFocus"))


focus_action(stock)
stock_now = stock_of(fifth)
cell = wait_for("focus in the stock grid", lambda: focus_event(lambda s: s.parent == stock))
check(cell.name == stock_now[0][0] and cell_row(stock, cell) == 0, f"stock cell {cell.name!r}")
check(has(stock, pyatspi.STATE_FOCUSED) and not has(goods, pyatspi.STATE_FOCUSED),
      "the focus moved to the stock grid")
# Down in the stock grid: the next stock record, or past the last one a new record.
events.clear()
key("Down")
if len(stock_now) > 1:
    wait_for("the next stock record", lambda: focus_event(
        lambda s: s.parent == stock and cell_row(stock, s) == 1))
    check(row_header(stock, 1).name == "current", "the next stock record is current")
else:
    wait_for("a new stock record", lambda: row_header(stock, 1).name == "being inserted")
    check(row_header(stock, 1).description == "new record", "the new record's description")
# A cell a reader keeps while its row goes away: going back to the goods grid drops the
# untouched new record (or the stock window shrinks when the goods record changes below).
kept = stock.queryTable().getAccessibleAt(1, 0)
focus_action(goods)
cell = wait_for("focus back in the goods grid", lambda: focus_event(lambda s: s.parent == goods))
check(has(goods, pyatspi.STATE_FOCUSED), "the focus moved back to the goods grid")
if len(stock_now) == 1:
    wait_for("the new stock record dropped", lambda: stock.queryTable().nRows == 1)
print("grid to grid: the SetFocus action moves the focus, Tab and the other keys unchanged")

# ---------------------------------------------------------------- 7. questions outside

t = goods.queryTable()
asked = []
for question in (lambda: t.getAccessibleAt(-1, -1), lambda: t.getAccessibleAt(999, 0),
                 lambda: t.getAccessibleAt(0, 999), lambda: t.getRowHeader(999),
                 lambda: t.getRowHeader(-5), lambda: t.getColumnHeader(999),
                 lambda: t.getRowAtIndex(99999), lambda: t.getColumnAtIndex(-3),
                 lambda: t.getRowExtentAt(999, 999), lambda: t.getColumnExtentAt(-1, 0),
                 lambda: t.getRowColumnExtentsAtIndex(999999), lambda: t.getIndexAt(999, 999),
                 lambda: t.isSelected(999, 999), lambda: goods.getChildAtIndex(99999),
                 lambda: kept.name, lambda: kept.getState(), lambda: kept.getIndexInParent()):
    try:
        asked.append(repr(question())[:40])
    except Exception as error:
        asked.append(type(error).__name__)
pump(0.5)
check(firma.poll() is None, f"firma ended while asked outside its tables: {asked}")
check(application() is not None and goods.queryTable().nRows == GOODS_ROWS_SHOWN,
      "firma stopped answering")
print(f"outside: {len(asked)} questions outside the tables answered ({', '.join(asked)}), firma runs")

# ---------------------------------------------------------------- 8. close

subprocess.run([HELPER, "close", form_id], check=True)
try:
    code = firma.wait(20)
except subprocess.TimeoutExpired:
    fail("firma did not end after the close request")
err.close()
errors = open(f"{WORK}/firma.err").read()
check(code == 0, f"exit code {code}; stderr: {errors}")
check(errors == "", f"firma printed on stderr: {errors}")
after = export("NAIM.db")[1]
check(after == goods_rows, "the goods table changed")
check(export("NALICH.DB")[1] == stock_rows, "the stock table changed")
bus.terminate()
bus.wait(10)
print("PASS [accessibility]")
