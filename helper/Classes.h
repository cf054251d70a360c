// Small stand-ins for the framework classes the helper is built on: an
// in-memory stream, a thread that can hand work to the GUI thread, and the
// error type that framework classes raise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "UniqueHandle.h"

namespace glyphwick {

class EGlyphwickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A system call failed; ErrorCode is its last-error code.
class EOSError : public EGlyphwickError {
public:
    EOSError(const char* what, DWORD code) : EGlyphwickError(what), ErrorCode(code) {}
    DWORD ErrorCode;
};

class TMemoryStream {
public:
    void Write(const void* data, std::size_t size);
    void Seek(std::size_t position);
    std::size_t Size() const { return bytes_.size(); }
    const std::uint8_t* Memory() const { return bytes_.data(); }
    // The bytes from the current position to the end.
    std::vector<std::uint8_t> ReadRest();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// A thread object: made suspended, started with Start(), asked to stop
// through a flag its body polls. An exception that leaves Execute ends the
// thread and nothing else. With FreeOnTerminate the object deletes itself
// when its body ends, releasing its thread handle. A stack reserve of 0
// takes the program's default.
class TThread {
public:
    explicit TThread(bool createSuspended, SIZE_T stackReserve = 0);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Raises EOSError when the system cannot make the thread.
    void Start();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    bool FreeOnTerminate = false;

    // Runs `method` on the GUI thread later, without waiting for it (a
    // listener never waits for the GUI thread). False when it could not be
    // queued (it then never runs). The GUI thread is the one that called
    // InitQueue; before that, `method` runs at once on the caller's thread.
    static bool Queue(std::function<void()> method);
    static void InitQueue();

    // How system threads are made: CreateThread unless replaced. Returns
    // the handle of a suspended thread, or none with the last-error code set.
    using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter, SIZE_T stackReserve);
    // Puts `starter` in place for every later Start() and returns the one before.
    static ThreadStarter SetThreadStarter(ThreadStarter starter);
    static HANDLE SystemThreadStarter(LPTHREAD_START_ROUTINE routine, void* parameter, SIZE_T stackReserve);

protected:
    virtual void Execute() = 0;

private:
    static DWORD WINAPI ThreadProc(void* self);

    UniqueHandle handle_;
    std::atomic<bool> terminated_{false};
    bool started_ = false;
    SIZE_T stackReserve_ = 0;
};

}  // namespace glyphwick
