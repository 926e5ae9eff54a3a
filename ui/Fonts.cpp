/*
 * Turns stored font and colour descriptions into Qt fonts and palette roles, and holds the integer
 * rounding used for scaling. StoredFont::set() collects the parts one at a time, and font() then
 * builds a new QFont from them through standInFont(), which in turn uses pixelSizeOf(). The stored
 * height keeps its sign until that last step, so it can be scaled by mulDivRound() beforehand.
 */
#include "ui/Fonts.h"

#include <cmath>
#include <cstdlib>

namespace firma::ui {

QFont standInFont(const QString& name, int height, bool bold) {
    QString family = name.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0
                         ? QString::fromLatin1(kStandInFamily)
                         : name;
    QFont font(family);
    font.setPixelSize(pixelSizeOf(height));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

// Compares without regard to case. On false *role is left alone, so callers put their fallback
// there first.
bool colorRole(const QString& name, QPalette::ColorRole* role) {
    struct Entry {
        const char* name;
        QPalette::ColorRole role;
    };
    static const Entry entries[] = {
        {"clBtnFace", QPalette::Button},   {"clWindowText", QPalette::WindowText},
        {"clWindow", QPalette::Base},      {"clBtnText", QPalette::ButtonText},
        {"clHighlight", QPalette::Highlight}, {"clHighlightText", QPalette::HighlightedText},
    };
    for (const Entry& e : entries) {
        if (name.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0) {
            *role = e.role;
            return true;
        }
    }
    return false;
}

// A part matches only if its value also has the right type; otherwise the chain falls through to
// the final false and nothing changes.
bool StoredFont::set(std::string_view part, const StoredValue& value) {
    std::string text;
    std::int64_t n = 0;
    if (part == "Name" && storedString(value, &text)) {
        name = QString::fromStdString(text);
    } else if (part == "Height" && storedInt(value, &n)) {
        height = static_cast<int>(n);
    } else if (part == "Color" && storedString(value, &text)) {
        color = QString::fromStdString(text);
    } else if (part == "Charset" && storedString(value, &text)) {
        charset = QString::fromStdString(text);
    } else if (part == "Style" && storedString(value, &text)) {
        QString set = QString::fromStdString(text).trimmed();
        if (!set.startsWith(QLatin1Char('[')) || !set.endsWith(QLatin1Char(']'))) {
            return false;
        }
        // Flags are gathered in locals and stored after the whole set has been read, so an unknown
        // flag leaves the old style intact. The set replaces the style: "[fsBold]" also switches
        // italic off, and "[]" clears the four flags.
        bool b = false, i = false, u = false, s = false;
        for (const QString& item : set.mid(1, set.size() - 2).split(QLatin1Char(','))) {
            QString flag = item.trimmed();
            if (flag.isEmpty()) {
                continue;
            }
            if (flag == QLatin1String("fsBold")) {
                b = true;
            } else if (flag == QLatin1String("fsItalic")) {
                i = true;
            } else if (flag == QLatin1String("fsUnderline")) {
                u = true;
            } else if (flag == QLatin1String("fsStrikeOut")) {
                s = true;
            } else {
                return false;
            }
        }
        bold = b;
        italic = i;
        underline = u;
        strikeOut = s;
    } else {
        return false;
    }
    return true;
}

QFont StoredFont::font() const {
    QFont f = standInFont(name, height, bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStrikeOut(strikeOut);
    return f;
}

QPalette::ColorRole StoredFont::colorRole() const {
    QPalette::ColorRole role = QPalette::WindowText;
    // The ui:: is needed because the member function of the same name hides the free one here.
    ui::colorRole(color, &role);
    return role;
}

int pixelSizeOf(int height) {
    int size = std::abs(height);
    // Qt wants a pixel size above zero, so height 0 becomes 1; -11 becomes 11.
    return size < 1 ? 1 : size;
}

int roundHalfAway(double value) {
    return static_cast<int>(std::round(value));
}

int mulDivRound(int a, int b, int c) {
    // The product of two ints fits in 64 bits, where it might overflow an int. c must not be zero.
    long long num = static_cast<long long>(a) * b;
    long long den = c;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Adding half the divisor before dividing rounds to nearest; working on the magnitude makes
    // halves go away from zero. For -11 * 120 / 96: num is -1320, (2640 + 96) / 192 gives 14, and
    // the sign makes it -14.
    long long q = (std::llabs(num) * 2 + den) / (2 * den);
    return static_cast<int>(num < 0 ? -q : q);
}

}  // namespace firma::ui
