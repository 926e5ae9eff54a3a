/*
 * Finds the module and offset an error was raised from, using the return address that the
 * constructors hand to locate.
 */
#include "data/Errors.h"

#include <dlfcn.h>

#include <cstdint>
#include <utility>

namespace firma {

Exception::Exception(std::string message) : m_message(std::move(message)) {
    locate(__builtin_return_address(0));
}

Exception::Exception(std::string message, void* raiseAddress) : m_message(std::move(message)) {
    locate(raiseAddress);
}

void Exception::locate(void* address) {
    Dl_info info{};
    // When the lookup fails, the module name stays empty and the offset stays zero.
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        m_module = slash == std::string::npos ? path : path.substr(slash + 1);
        m_offset = reinterpret_cast<std::uintptr_t>(address) -
                   reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
}

}  // namespace firma
