// Fonts and colours as the stored window description names them.
//
// A stored font height is in pixels: negative for the character height without internal leading,
// as the description keeps it. The stand-in for "MS Sans Serif" is DejaVu Sans at that many
// pixels: at 96 pixels per inch, pixel size 11 measures 13 high, the description's text height.
// Colours are named by their system roles: "clBtnFace" is the palette's button colour,
// "clWindowText" its window-text colour, "clWindow" its base colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <string_view>

#include "data/Component.h"

namespace firma::ui {

inline constexpr const char* kStandInFamily = "DejaVu Sans";

// A font as the description stores it: "Font.Name", "Font.Height", "Font.Style" (a set such as
// "[fsBold]"), "Font.Color" (a colour name) and "Font.Charset" (kept, the system chooses).
struct StoredFont {
    QString name = QStringLiteral("MS Sans Serif");
    int height = -11;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QString color = QStringLiteral("clWindowText");
    QString charset = QStringLiteral("DEFAULT_CHARSET");

    // Sets one part by its name after "Font." ("Name", "Height", ...); false for an unknown part
    // or a value of the wrong type.
    bool set(std::string_view part, const StoredValue& value);
    QFont font() const;
    // The font colour's palette role (window text when the name is not a system colour).
    QPalette::ColorRole colorRole() const;
};

QFont standInFont(const QString& name, int height, bool bold);

// The palette role of a system colour name; false for a name that is not one.
bool colorRole(const QString& name, QPalette::ColorRole* role);

// The stored font height turned into a pixel size (its magnitude; at least 1).
int pixelSizeOf(int height);

// Rounds to the nearest integer, halves away from zero.
int roundHalfAway(double value);
// a * b / c rounded to the nearest integer, halves away from zero, without floating point.
int mulDivRound(int a, int b, int c);

}  // namespace firma::ui
