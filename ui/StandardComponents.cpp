/*
 * Maps the type names used in a stored form to functions that create the components. Each one gets
 * the form as owner; the label and the grid also get its client surface as parent widget.
 */
#include "ui/StandardComponents.h"

#include "data/DataSource.h"
#include "data/Table.h"
#include "ui/DBGrid.h"
#include "ui/Form.h"
#include "ui/Label.h"

namespace firma::ui {

const ComponentRegistry& standardComponents() {
    // Filled once, on the first call; later calls return the same registry.
    static const ComponentRegistry registry = [] {
        ComponentRegistry r;
        r.add("TLabel", [](TCustomForm& owner) -> TComponent* {
            return new TLabel(&owner, owner.clientSurface());
        });
        r.add("TDBGrid", [](TCustomForm& owner) -> TComponent* {
            return new TDBGrid(&owner, owner.clientSurface());
        });
        r.add("TTable", [](TCustomForm& owner) -> TComponent* { return new TTable(&owner); });
        r.add("TDataSource",
              [](TCustomForm& owner) -> TComponent* { return new TDataSource(&owner); });
        return r;
    }();
    return registry;
}

}  // namespace firma::ui
