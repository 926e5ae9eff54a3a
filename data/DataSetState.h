// The states of a dataset. Browse, Edit and Insert are the record editing states; SetKey is the
// key-entry state in which a key record is built without notifications.
#pragma once

namespace firma {

enum class DataSetState { Inactive, Browse, Edit, Insert, SetKey };

}  // namespace firma
