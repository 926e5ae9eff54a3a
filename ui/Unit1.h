// The main window: TForm1, read from its stored description (Unit1.json, kept in the
// executable as the resource ":/ui/Unit1.json"). It declares its eight components and no code of
// its own: two captions, two grids, the goods and stock tables and their data sources.
#pragma once

#include "ui/Form.h"

namespace firma {
class TDataSource;
class TTable;
}  // namespace firma

namespace firma::ui {

class TDBGrid;
class TLabel;

// The stored description, as read from the executable's resources.
QByteArray unit1Description();

class TForm1 : public TCustomForm {
    Q_OBJECT
public:
    // Reads the stored description; on failure the components made so far are destroyed and
    // the error is passed on.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    const char* className() const override { return "TForm1"; }

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TDBGrid* DBGrid1 = nullptr;
    TDBGrid* DBGrid2 = nullptr;
    TTable* Table1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    TTable* Table2 = nullptr;
    TDataSource* DataSource2 = nullptr;

protected:
    void notification(TComponent* component) override;

private:
    void bindFields();
};

}  // namespace firma::ui

// The program's main window, set by the application's createForm.
extern firma::ui::TForm1* Form1;
