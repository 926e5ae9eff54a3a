// Fuzz target: the window's stored description as any bytes, read with the program's own
// component kinds (labels, grids, tables, data sources) into a window of class TForm1. A
// description is either read or refused with the error family's exception; the components made
// before a refusal are destroyed with the window. The tables' loaded steps reach the engine,
// whose configuration is empty: they fail with the engine's error, as a missing alias does.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QByteArray>

#include "data/Errors.h"
#include "ui/Form.h"
#include "ui/FormReader.h"
#include "ui/StandardComponents.h"

namespace {

class FuzzForm : public firma::ui::TCustomForm {
public:
    ~FuzzForm() override {
        beginDestroy();
        destroyAll();
    }
    const char* className() const override { return "TForm1"; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / "firma-fuzz-form-engine.ini";
    std::ofstream(config).flush();
    ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
    static QApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FuzzForm form;
    try {
        firma::ui::readForm(form, document, firma::ui::standardComponents(), 96);
    } catch (const firma::Exception&) {
        // Refused, with a message: what a damaged description gives.
    }
    return 0;
}
