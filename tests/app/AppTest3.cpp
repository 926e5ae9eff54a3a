// The helper library of the automation hook's tests: each call of RegisterAutomation appends
// "<size>:<data>\n" to the file named by FIRMA_APPTEST3_OUT.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void RegisterAutomation(std::size_t size,
                                                                         const void* data) {
    const char* path = std::getenv("FIRMA_APPTEST3_OUT");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* f = std::fopen(path, "ab")) {
        std::fprintf(f, "%zu:", size);
        std::fwrite(data, 1, size, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}
