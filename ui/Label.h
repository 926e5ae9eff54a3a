// TLabel: a caption on the window. It sizes itself to its text (one line, tabs expanded, in its
// font) in its loaded step and whenever its text or font changes later; its left and top stay.
// It is drawn opaque in the window's colour, never takes the focus and ignores the mouse.
//
// Stored properties: those of TControl, "Caption", "ParentFont" and "Font.*".
#pragma once

#include <QString>
#include <QWidget>

#include "ui/Control.h"
#include "ui/Fonts.h"

namespace firma::ui {

class TLabel : public QWidget, public TControl {
    Q_OBJECT
public:
    TLabel(TComponent* owner, QWidget* parent);
    ~TLabel() override;

    QWidget* widget() override { return this; }

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    bool parentFont() const { return m_parentFont; }
    void setLabelFont(const QFont& font);

    // The size of the caption as it is drawn.
    QSize textSize() const;

    void loaded() override;
    void scaleBy(int m, int d, int pixelsPerInch) override;
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void adjustSize();

    QString m_caption;
    StoredFont m_storedFont;
    bool m_parentFont = true;
};

}  // namespace firma::ui
