// What a field needs of the table it belongs to. A field holds no value of its own: every value
// lives in the owner's record in hand (the current record, or the row being drawn while a grid
// paints) and every write goes into the owner's working copy. The table implements this
// interface; tests use a small fake.
//
// All calls happen on the main thread. The owner outlives its fields: it destroys them when it
// closes.
#pragma once

#include <string>

#include "data/DataSetState.h"
#include "engine/Types.h"

namespace firma {

class TField;

class TFieldOwner {
public:
    virtual ~TFieldOwner() = default;

    // The owner's component name ("Table1"), put in front of the messages about the table.
    virtual std::string componentName() const = 0;

    // The owner's state. Fields are written only in Edit and Insert.
    virtual DataSetState state() const = 0;

    // False when the table was opened read-only; a field of such a table cannot be modified.
    virtual bool canModify() const = 0;

    // The value of column `fieldNo` (1-based) in the record in hand, or nullptr when there is no
    // record in hand (an empty or closed table). The pointer is valid until the owner's record
    // changes.
    virtual const engine::Value* recordValue(int fieldNo) const = 0;

    // Puts `value` into column `fieldNo` of the working copy of the current record and sets the
    // modified flag. Called only in Edit or Insert state, after the field has converted and
    // checked the value. Nothing reaches the database here.
    virtual void storeValue(int fieldNo, engine::Value value) = 0;

    // The field-changed notice: sent right after every store (even of an equal value). The owner
    // passes it on to its data source (grids repaint the row, a detail link re-selects).
    virtual void fieldChanged(TField& field) = 0;

    // The focus request: every control showing `field` brings it into view and focuses it.
    virtual void focusField(TField& field) = 0;
};

}  // namespace firma
