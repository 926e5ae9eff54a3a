/*
 * Hands every conversion straight to the engine, so text forms, limits and error phrases are
 * decided there.
 */
#include "tools/ValueText.h"

#include "engine/Calendar.h"
#include "engine/ValueText.h"

namespace firma::tools {

engine::Date dateFromYmd(int year, int month, int day) {
    return engine::dateFromCivil(year, month, day);
}

// Writes through all three pointers unchecked, so none may be null.
void ymdFromDate(engine::Date date, int* year, int* month, int* day) {
    const engine::CivilDate c = engine::civilFromDate(date);
    *year = c.year;
    *month = c.month;
    *day = c.day;
}

// The engine:: qualifier is needed: a bare utf8Length(text) would call this function again without
// end.
long utf8Length(std::string_view text) { return engine::utf8Length(text); }

bool textToValue(const engine::ColumnDesc& col, std::string_view text, engine::Value* out,
                 std::string* error) {
    return engine::readValueText(col, text, out, error);
}

std::optional<std::string> valueToText(const engine::Value& value) { return engine::valueText(value); }

}  // namespace firma::tools
