// Fuzz target: set text of every field kind with arbitrary input, under Russian-like,
// United-States-like and fallback settings. Whatever is accepted must show a text that set text
// accepts again (the edit text for Currency, whose display text carries the symbol and the
// grouping by design), and under the four-digit-year settings shows the same text again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/data/field_fake_owner.h"

namespace {

using namespace firma;

const FieldKind kTextKinds[] = {
    FieldKind::String,  FieldKind::SmallInt, FieldKind::Word,     FieldKind::Integer,
    FieldKind::AutoInc, FieldKind::LargeInt, FieldKind::Float,    FieldKind::Currency,
    FieldKind::BCD,     FieldKind::Boolean,  FieldKind::Date,     FieldKind::Time,
    FieldKind::DateTime, FieldKind::SQLTimeStamp, FieldKind::Memo, FieldKind::Bytes,
};

// Values so close to the largest 64-bit float that their 15-digit text lies beyond it: the text
// shown is then refused as an overflow, as the number rules say.
bool beyondFifteenDigits(const engine::Value& v) {
    const auto* d = std::get_if<double>(&v);
    return d != nullptr && std::fabs(*d) > 1.797693134862315e308;
}

// A value below 1E15 whose fixed text, rounded to the currency decimals, reads back as 1E15 or
// more: that value is then written in the general format, as the number rules say from 1E15 on,
// so the second text differs from the first by design (999999999999999.8 shows as
// 1000000000000000.00, which reads back as 1E15).
bool roundedAcrossFifteenDigits(const engine::Value& before, const engine::Value& after) {
    const auto* b = std::get_if<double>(&before);
    const auto* a = std::get_if<double>(&after);
    return b != nullptr && a != nullptr && std::fabs(*b) < 1e15 && std::fabs(*a) >= 1e15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const TRegionalSettings settings[] = {test::ruSettings(), test::enSettings(),
                                                 TRegionalSettings()};
    const int which = data[0] % 3;
    const bool stableYears = which != 2;  // the fallback's "yy" moves years into the window
    setRegionalSettings(settings[which]);
    TClock::setToday(2024, 6, 15);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    test::FakeOwner owner;
    for (FieldKind kind : kTextKinds) {
        owner.record.assign(owner.record.size(), engine::Null{});
        auto field = owner.make(kind, "F", 1 + data[0] % 24, 20);
        try {
            field->setText(text);
        } catch (const Exception&) {
            continue;  // refused with a message: fine
        }
        (void)field->displayText();
        const std::string shown =
            kind == FieldKind::Currency ? field->editText() : field->displayText();
        const engine::Value stored = field->value();
        try {
            field->setText(shown);
        } catch (const Exception& e) {
            if (beyondFifteenDigits(stored)) {
                continue;
            }
            std::fprintf(stderr, "kind %s: '%s' accepted, shown as '%s', refused: %s\n",
                         fieldKindName(kind), text.c_str(), shown.c_str(), e.what());
            std::abort();
        }
        const std::string again =
            kind == FieldKind::Currency ? field->editText() : field->displayText();
        if (stableYears && again != shown && !roundedAcrossFifteenDigits(stored, field->value())) {
            std::fprintf(stderr, "kind %s: '%s' shown as '%s', then as '%s'\n",
                         fieldKindName(kind), text.c_str(), shown.c_str(), again.c_str());
            std::abort();
        }
    }
    return 0;
}
