// The live view: on an alias with LIVE VIEW = TRUE in its section of the engine configuration,
// every open table watches its table in the store (engine/ChangeWatch.h) and shows the posts of
// other programs as they are made, with no action of the user. Without it (the default) a table
// reads others' posts only when a move, the start of editing or a rebuild reads its rows.
//
// Who does what. The data layer knows no event loop: an open table hands its watch's
// descriptor and slow-look interval to the session's host (TLiveViewHost, set by the
// application), and the host calls TTable::checkLiveView() when the descriptor is readable,
// when the interval has passed, and when the table asked to be looked at again. The host holds
// those calls back while a modal dialog is open (a delete confirmation, an error box), so that
// a question the user is answering is about the record it was asked about, and a table asked
// while the engine waits inside a statement (TSession::inEngineWait) puts the look off itself.
//
// What a table does when its watch reports a change (TTable::checkLiveView, TableLive.cpp):
//   Browse, and no detail table holds a pending row: the record window is read again around
//   the current record (RecordWindow::refresh): rows in view show their stored values, rows that
//   others inserted or deleted come and go in key order, the current record stays current by its
//   bookmark, or when it is gone the one after its place becomes current, as after a delete.
//   The data sources hear RowsRefreshed when the current record is the one it was (the grid
//   repaints, an open editor with nothing typed follows the new value), else DataSetChanged;
//   either way the master link re-selects the detail's rows when the link values changed.
//   Edit or Insert, or a detail holding a pending row: only the rows around the current record
//   are read again (RecordWindow::refreshAroundCurrent); the current record, its working copy,
//   the engine's position and lock stay as they are, and the data sources hear RowsRefreshed
//   (the grid keeps its editor, its text, selection and caret). A master whose detail is
//   pending asks to be looked at again, and reads its current record when the detail is done.
// The rows read again keep the numbers they had (the vertical bar's position and size), which
// others' inserts and deletes may have made wrong; counting them anew costs a count of the rows
// before the current record, and on a server one of the whole range, so it is left for a second
// step a moment later (TTable::numberLiveView), after the new rows have been painted.
// An engine failure while reading again is raised as any failure of a user's action is (the
// application shows it); the watch itself reports none, so a lost server connection is
// reported by the next statement as without a live view.
//
// A table whose watch cannot be made (a driver without watches) opens all the same and reads
// others' posts as without the live view.
//
// Threads: the main thread, as everything of the data layer.
#pragma once

namespace firma {

class TTable;

class TLiveViewHost {
public:
    virtual ~TLiveViewHost() = default;
    // `table` opened with a watch: call table.checkLiveView() when `descriptor` (-1: none) is
    // readable, and every `pollInterval` milliseconds when that is not 0.
    virtual void watchTable(TTable& table, int descriptor, int pollInterval) = 0;
    // The table closes: no more calls for it.
    virtual void unwatchTable(TTable& table) = 0;
    // The table owes a reading that had to wait: call checkLiveView() again soon.
    virtual void lookAgainSoon(TTable& table) = 0;
    // The table has shown rows read again: call table.numberLiveView() once they are painted
    // (a few milliseconds later), which counts their numbers and the records anew.
    virtual void numberSoon(TTable& table) = 0;
};

}  // namespace firma
