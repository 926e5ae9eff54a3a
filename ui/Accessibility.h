// What the window tells a screen reader, through the toolkit's accessibility layer (on Linux its
// AT-SPI bridge). installAccessibility() installs the interface factory for the window's own
// kinds; every other widget (message boxes, the login and password dialogs, scroll bars) keeps
// the toolkit's own interfaces.
//
// The tree a reader walks:
//   window "Form1" (role Window)
//     label "Наименование товара" (StaticText, with its text; the label of the grid below it)
//     label "Наличие товара"
//     grid named after its caption label, described by its table (role Table)
//       column headers: the fields' display names
//       per record of the grid's record window: a row header that says the indicator's state in
//       words ("current", "being edited", "being inserted"; empty on the other rows) and
//       describes the record ("record 3 of 30" where the table numbers its records), then one
//       cell per column whose name is the display text that the grid paints there
//       the in-place editor while it is open: named after its column, with its text and caret
//     grid ...
//
// Rows. rowCount() is the number of records in the grid's record window (the rows on screen,
// at most the visible row count): 0 for a closed or empty table. No accessibility call reads a
// record that the window does not hold; the record count and the current record's number are
// the ones the table already keeps for its scroll bar (GridAccessible.h).
//
// Events. The grid calls gridAccessibleChanged() wherever what it shows may have changed (a
// notice from its data source, a key, a press, a change of focus). That only schedules one
// announcement for the next turn of the event loop, so that a key that moves, posts and moves
// again is announced once, by its end state; and at most one per 25 ms, so that a burst of keys
// faster than a held key repeats (a scanner, keys sent by a program) is announced by where it
// stopped, not cell by cell (each announcement costs the toolkit's bridge a few D-Bus signals):
//   - a focus event on the new current cell when the current record or column moved, or when the
//     grid got the keyboard focus back (from the other grid, from its own editor);
//   - a selection event on the current cell when its highlight came or went with the focus;
//   - a name change of the row header when the indicator's state changed;
//   - a name change of the current cell when its text changed in place (a post, a cancel, a
//     written cell). The toolkit's bridge passes a value change only for objects with a numeric
//     value, so a cell's new text is told as the change of its name, which is its text.
// A move sends nothing more than its focus event: the old cell's loss of focus and highlight
// goes with it. With no accessibility client connected, nothing is announced and no cell made.
//
// Threads: the main thread only.
#pragma once

namespace firma::ui {

class TDBGrid;

// Installs the factory for the window, its labels, grids and in-place editors. Call once, after
// the application object exists and before the window is built.
void installAccessibility();

// The grid's hooks; both are cheap and never raise.
// Something the grid shows may have changed: schedules the announcement (see above).
void gridAccessibleChanged(TDBGrid& grid) noexcept;
// The grid is being destroyed: its interfaces answer as gone from now on.
void gridAccessibleGone(TDBGrid& grid) noexcept;

}  // namespace firma::ui
