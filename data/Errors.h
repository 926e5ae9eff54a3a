// Errors raised by the data layer and shown by the application object. Each carries the name of
// its kind (shown only in the start-up error box), its message, and the position of the code
// that raised it: the module's file name and the offset from the module's start.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace firma {

class Exception : public std::exception {
public:
    // Records the caller's return address as the raising position.
    explicit Exception(std::string message);
    ~Exception() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const { return m_message; }
    virtual const char* kindName() const { return "Exception"; }

    // File name (no directory) of the executable or library holding the raising code, and the
    // raising code's offset from that module's start.
    const std::string& moduleName() const { return m_module; }
    std::uintptr_t offset() const { return m_offset; }

protected:
    Exception(std::string message, void* raiseAddress);

private:
    void locate(void* address);

    std::string m_message;
    std::string m_module;
    std::uintptr_t m_offset = 0;
};

#define FIRMA_DECLARE_ERROR(Name, Base)                                         \
    class Name : public Base {                                                  \
    public:                                                                     \
        explicit Name(std::string message)                                      \
            : Base(std::move(message), __builtin_return_address(0)) {}          \
        const char* kindName() const override { return #Name; }                 \
                                                                                \
    protected:                                                                  \
        Name(std::string message, void* at) : Base(std::move(message), at) {}   \
    };

// The silent kind: never shown at run time.
FIRMA_DECLARE_ERROR(EAbort, Exception)
FIRMA_DECLARE_ERROR(EConvertError, Exception)
FIRMA_DECLARE_ERROR(EDatabaseError, Exception)
FIRMA_DECLARE_ERROR(EDBEngineError, EDatabaseError)
FIRMA_DECLARE_ERROR(EOutOfMemory, Exception)

}  // namespace firma
