// One owner per OS handle. Kernel handles come in two flavours of "none":
// NULL (events, threads, processes) and INVALID_HANDLE_VALUE (files, pipes).
#pragma once

#include <windows.h>

#include <utility>

namespace glyphwick {

template <typename Traits>
class UniqueHandleT {
public:
    using pointer = typename Traits::pointer;

    UniqueHandleT() noexcept = default;
    explicit UniqueHandleT(pointer value) noexcept : value_(value) {}
    UniqueHandleT(const UniqueHandleT&) = delete;
    UniqueHandleT& operator=(const UniqueHandleT&) = delete;
    UniqueHandleT(UniqueHandleT&& other) noexcept : value_(other.release()) {}
    UniqueHandleT& operator=(UniqueHandleT&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueHandleT() { reset(); }

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }

    pointer release() noexcept { return std::exchange(value_, Traits::Invalid()); }
    void reset(pointer value = Traits::Invalid()) noexcept
    {
        pointer old = std::exchange(value_, value);
        if (old != Traits::Invalid()) {
            Traits::Close(old);
        }
    }

private:
    pointer value_ = Traits::Invalid();
};

struct NullHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

struct FileHandleTraits {
    using pointer = HANDLE;
    static pointer Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(pointer h) noexcept { ::CloseHandle(h); }
};

struct IconHandleTraits {
    using pointer = HICON;
    static pointer Invalid() noexcept { return nullptr; }
    static void Close(pointer h) noexcept { ::DestroyIcon(h); }
};

using UniqueHandle = UniqueHandleT<NullHandleTraits>;   // events, threads, processes
using UniqueFile = UniqueHandleT<FileHandleTraits>;     // files and pipes
using UniqueIcon = UniqueHandleT<IconHandleTraits>;

}  // namespace glyphwick
