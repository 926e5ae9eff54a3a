/*
 * Builds the main window from a JSON resource and ties the named components to typed fields. The
 * constructor reads the description first and binds afterwards, since the lookups need the
 * finished components. From then on notification keeps the fields from pointing at components that
 * have gone.
 */
#include "ui/Unit1.h"

#include <QFile>

#include "data/DataSource.h"
#include "data/Table.h"
#include "ui/DBGrid.h"
#include "ui/FormReader.h"
#include "ui/Label.h"
#include "ui/StandardComponents.h"

firma::ui::TForm1* Form1 = nullptr;

namespace firma::ui {

QByteArray unit1Description() {
    QFile file(QStringLiteral(":/ui/Unit1.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw EReadError("Resource TForm1 not found");
    }
    return file.readAll();
}

TForm1::TForm1(QWidget* parent) : TCustomForm(parent) {
    readForm(*this, unit1Description(), standardComponents());
    bindFields();
}

TForm1::~TForm1() {
    // Runs here, not in the base destructor, because there a virtual call would no longer reach
    // TForm1's notification.
    beginDestroy();
    destroyAll();
}

void TForm1::bindFields() {
    // A component of another type under this name leaves the field null, so the casts do not fail
    // loudly.
    Label1 = dynamic_cast<TLabel*>(findComponent("Label1"));
    Label2 = dynamic_cast<TLabel*>(findComponent("Label2"));
    DBGrid1 = dynamic_cast<TDBGrid*>(findComponent("DBGrid1"));
    DBGrid2 = dynamic_cast<TDBGrid*>(findComponent("DBGrid2"));
    Table1 = dynamic_cast<TTable*>(findComponent("Table1"));
    DataSource1 = dynamic_cast<TDataSource*>(findComponent("DataSource1"));
    Table2 = dynamic_cast<TTable*>(findComponent("Table2"));
    DataSource2 = dynamic_cast<TDataSource*>(findComponent("DataSource2"));
}

void TForm1::notification(TComponent* component) {
    TCustomForm::notification(component);
    // A component that goes away leaves its field empty.
    auto clear = [component](auto*& field) {
        if (field != nullptr && static_cast<TComponent*>(field) == component) {
            field = nullptr;
        }
    };
    clear(Label1);
    clear(Label2);
    clear(DBGrid1);
    clear(DBGrid2);
    clear(Table1);
    clear(DataSource1);
    clear(Table2);
    clear(DataSource2);
}

}  // namespace firma::ui
