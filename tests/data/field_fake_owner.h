// A small stand-in for the table in field tests: one record of values, a state, a log of the
// stores and notices a field sends, and the two sets of regional settings the tests run under.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/Clock.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/FieldOwner.h"
#include "data/Regional.h"

namespace firma::test {

class FakeOwner : public TFieldOwner {
public:
    std::string name = "Table1";
    DataSetState st = DataSetState::Edit;
    bool modifiable = true;
    bool hasRecord = true;
    engine::Record record = engine::Record(8);
    bool modified = false;
    std::vector<std::string> log;  // "store N", "changed NAME", "focus NAME"

    std::string componentName() const override { return name; }
    DataSetState state() const override { return st; }
    bool canModify() const override { return modifiable; }
    const engine::Value* recordValue(int fieldNo) const override {
        if (!hasRecord || fieldNo < 1 || static_cast<std::size_t>(fieldNo) > record.size()) {
            return nullptr;
        }
        return &record[static_cast<std::size_t>(fieldNo - 1)];
    }
    void storeValue(int fieldNo, engine::Value value) override {
        record.at(static_cast<std::size_t>(fieldNo - 1)) = std::move(value);
        modified = true;
        log.push_back("store " + std::to_string(fieldNo));
    }
    void fieldChanged(TField& field) override { log.push_back("changed " + field.fieldName()); }
    void focusField(TField& field) override { log.push_back("focus " + field.fieldName()); }

    // A field of `kind` on column 1 (or `fieldNo`).
    std::unique_ptr<TField> make(FieldKind kind, const std::string& fieldName = "F", int size = 0,
                                 int precision = 0, bool readOnly = false, int fieldNo = 1) {
        TFieldDef def;
        def.name = fieldName;
        def.kind = kind;
        def.size = size;
        def.precision = precision;
        def.readOnly = readOnly;
        def.fieldNo = fieldNo;
        return createField(*this, def);
    }
};

// Settings like a Russian desktop's: comma, blank-like grouping, day-month-year with full stops,
// 24-hour clock with leading zeros.
inline TRegionalSettings ruSettings() {
    TRegionalSettings s;
    s.decimalSeparator = ",";
    s.thousandSeparator = "\u00A0";
    s.currencyString = "\u20BD";
    s.currencyFormat = 3;  // 1 R
    s.negCurrFormat = 8;   // -1 R
    s.currencyDecimals = 2;
    s.dateSeparator = ".";
    s.shortDateFormat = "dd/mm/yyyy";
    s.longDateFormat = "d mmmm yyyy";
    s.timeSeparator = ":";
    s.timeAMString = "am";
    s.timePMString = "pm";
    s.timeLeadingZero = true;
    s.clock24 = true;
    s.longMonthNames = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    s.shortMonthNames = {"янв", "фев", "мар", "апр", "мая", "июн",
                         "июл", "авг", "сен", "окт", "ноя", "дек"};
    s.longDayNames = {"Воскресенье", "Понедельник", "Вторник", "Среда",
                      "Четверг",     "Пятница",     "Суббота"};
    s.shortDayNames = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
    return s;
}

// Settings like a United States desktop's: full stop, comma grouping, month-day-year, 12-hour
// clock without a leading zero and with the marker behind.
inline TRegionalSettings enSettings() {
    TRegionalSettings s;
    s.decimalSeparator = ".";
    s.thousandSeparator = ",";
    s.currencyString = "$";
    s.currencyFormat = 0;  // $1
    s.negCurrFormat = 0;   // ($1)
    s.currencyDecimals = 2;
    s.dateSeparator = "/";
    s.shortDateFormat = "M/d/yyyy";
    s.longDateFormat = "dddd, MMMM dd, yyyy";
    s.timeSeparator = ":";
    s.timeAMString = "AM";
    s.timePMString = "PM";
    s.timeLeadingZero = false;
    s.clock24 = false;
    s.markerBefore = false;
    return s;
}

// Fixes the clock on 15 June 2024 and the settings for one test; restores both after it.
class SettingsScope {
public:
    explicit SettingsScope(const TRegionalSettings& s) {
        setRegionalSettings(s);
        TClock::setToday(2024, 6, 15);
    }
    ~SettingsScope() {
        setRegionalSettings(TRegionalSettings());
        TClock::useSystem();
    }
};

// The message of the error that `f` raises, or "" when it raises none.
template <class F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.message();
    }
    return std::string();
}

}  // namespace firma::test
