#include "TestSupport.h"

#include <algorithm>
#include <cwctype>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "IconPipeWin.h"
#include "PipeAnswer.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

namespace glyphwick::test {

std::wstring BinDir()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
        if (c == L'/') {
            c = L'\\';
        }
    }
    return text;
}

bool StartsWith(const std::wstring& text, const std::wstring& start)
{
    return Lower(text).rfind(Lower(start), 0) == 0;
}

}  // namespace

bool TestsOwnFile(const std::wstring& path)
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    return StartsWith(path, BinDir()) || StartsWith(path, std::wstring(temp) + L"glyphwick-test-");
}

bool TestsOwnProcess(DWORD processId)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return process && TestsOwnFile(ProcessImagePath(process.get()));
}

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static LONG counter = 0;
    for (;;) {
        path_ = std::wstring(base) + L"glyphwick-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
        if (CreateDirectoryW(path_.c_str(), nullptr)) {
            return;
        }
    }
}

TempDir::~TempDir()
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                const std::wstring file = path_ + found.cFileName;
                // A program may still be ending; give it a moment.
                for (int i = 0; i < 50 && !DeleteFileW(file.c_str()); ++i) {
                    Sleep(20);
                }
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

bool CopyProgram(const std::wstring& from, const std::wstring& to)
{
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

std::string ReadWholeFile(const std::wstring& path)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file) {
        return bytes;
    }
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Framed(const std::string& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes + body;
}

namespace {

UniqueFile InheritableScratchFile()
{
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, dir);
    GetTempFileNameW(dir, L"gwk", 0, name);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return UniqueFile(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::string ReadBack(HANDLE file)
{
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

std::wstring EnvironmentBlock(const std::vector<std::wstring>& additions)
{
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
        block.append(p).push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
    for (const auto& entry : additions) {
        block.append(entry).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

namespace {

// Runs `exe` with `input` on its standard input, which is closed
// `closeInputAfterMs` after the input was written (at once with 0, as a
// file's end; never before the process ends with INFINITE, as a browser
// keeps it open).
ProcessResult Run(const std::wstring& exe, const std::string& input, DWORD timeoutMs,
                  const std::vector<std::wstring>& environment, const std::wstring& arguments,
                  DWORD closeInputAfterMs)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    UniqueHandle childInput(readEnd);
    UniqueHandle feeder(writeEnd);
    SetHandleInformation(feeder.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueFile output = InheritableScratchFile();
    UniqueFile errors = InheritableScratchFile();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = output.get();
    startup.hStdError = errors.get();
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    std::wstring block = EnvironmentBlock(environment);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : block.data(), nullptr, &startup, &info)) {
        return result;
    }
    UniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    childInput.reset();

    // The browser writes and then closes its end; so do we, on a thread, so
    // that a large message cannot block against a reader that stopped early.
    // The thread owns what it uses: it is left behind if a reader never drains.
    struct Feed {
        UniqueHandle pipe;
        std::string bytes;
        UniqueHandle process;
        DWORD closeAfterMs;
        UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    };
    auto feed = std::make_shared<Feed>();
    feed->pipe = std::move(feeder);
    feed->bytes = input;
    HANDLE processCopy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &processCopy, SYNCHRONIZE, FALSE, 0);
    feed->process.reset(processCopy);
    feed->closeAfterMs = closeInputAfterMs;
    std::thread writer([feed] {
        DWORD written = 0;
        if (!feed->bytes.empty()) {
            WriteFile(feed->pipe.get(), feed->bytes.data(), static_cast<DWORD>(feed->bytes.size()), &written,
                      nullptr);
        }
        if (feed->closeAfterMs > 0) {
            WaitForSingleObject(feed->process.get(), feed->closeAfterMs);
        }
        feed->pipe.reset();
        SetEvent(feed->done.get());
    });
    result.finished = WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!result.finished) {
        TerminateProcess(process.get(), 255);
        WaitForSingleObject(process.get(), 5000);
    }
    if (WaitForSingleObject(feed->done.get(), 2000) == WAIT_OBJECT_0) {
        writer.join();
    } else {
        writer.detach();
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    result.standardOutput = ReadBack(output.get());
    result.standardError = ReadBack(errors.get());
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::wstring& exe, const std::string& input, DWORD timeoutMs,
                         const std::vector<std::wstring>& environment, const std::wstring& arguments)
{
    return Run(exe, input, timeoutMs, environment, arguments, 0);
}

ProcessResult RunBrowserHost(const std::wstring& exe, const std::string& message, DWORD closeInputAfterMs,
                             DWORD timeoutMs, bool viaCmd)
{
    if (!viaCmd) {
        return Run(exe, Framed(message), timeoutMs, {}, kExtensionOrigin, closeInputAfterMs);
    }
    wchar_t system[MAX_PATH + 1] = {};
    GetSystemDirectoryW(system, MAX_PATH + 1);
    const std::wstring arguments = L"/d /c \"\"" + exe + L"\" " + kExtensionOrigin + L" --parent-window=0\"";
    return Run(std::wstring(system) + L"\\cmd.exe", Framed(message), timeoutMs, {}, arguments, closeInputAfterMs);
}

std::string HostReply(const ProcessResult& run)
{
    if (run.standardOutput.size() < 4) {
        return "(no reply)";
    }
    const std::string& out = run.standardOutput;
    const std::uint32_t length = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                                 static_cast<unsigned char>(out[2]) << 16 |
                                 static_cast<unsigned char>(out[3]) << 24;
    if (length != out.size() - 4) {
        return "(badly framed reply)";
    }
    return out.substr(4);
}

std::string HelperOfReply(const ProcessResult& run)
{
    const std::string reply = HostReply(run);
    constexpr char kHelper[] = "\"helper\":\"";
    const std::size_t at = reply.find(kHelper);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + sizeof(kHelper) - 1;
    return reply.substr(start, reply.find('"', start) - start);
}

std::string ReplyCode(const ProcessResult& run)
{
    const std::string reply = HostReply(run);
    constexpr char kFromHelper[] = "{\"ok\":true,\"helper\":\"";
    if (reply == "{\"ok\":true}" || (reply.rfind(kFromHelper, 0) == 0 && reply.size() > sizeof(kFromHelper) + 1 &&
                                       reply.substr(reply.size() - 2) == "\"}")) {
        return "ok";
    }
    constexpr char kError[] = "{\"ok\":false,\"error\":\"";
    if (reply.rfind(kError, 0) != 0 || reply.find("\",\"message\":\"") == std::string::npos ||
        reply.back() != '}') {
        return "(unexpected reply " + reply + ")";
    }
    const std::size_t start = sizeof(kError) - 1;
    return reply.substr(start, reply.find('"', start) - start);
}

std::string ReplyTally(const std::vector<ProcessResult>& runs)
{
    std::map<std::string, int> counts;
    for (const ProcessResult& run : runs) {
        ++counts[run.finished ? ReplyCode(run) : "(still running)"];
    }
    std::string tally;
    for (const auto& [code, count] : counts) {
        tally += (tally.empty() ? "" : ", ") + code + " " + std::to_string(count);
    }
    return tally;
}

namespace {

// Makes `count` copies of `exe` suspended, then lets them all go at once.
// With `inputFile`, each reads it as its standard input through a handle of
// its own (so each reads from the start) and writes to NUL.
// `outputFiles`, when given, are the copies' standard outputs, one each.
std::vector<UniqueHandle> LaunchTogether(const std::wstring& exe, int count, const std::wstring& inputFile,
                                         const std::vector<std::wstring>& outputFiles = {})
{
    std::vector<UniqueHandle> processes;
    std::vector<UniqueHandle> threads;
    for (int i = 0; i < count; ++i) {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        UniqueFile childInput;
        UniqueFile childOutput;
        UniqueFile nowhere;
        if (!inputFile.empty()) {
            SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
            childInput.reset(CreateFileW(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
            nowhere.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr));
            if (static_cast<std::size_t>(i) < outputFiles.size()) {
                childOutput.reset(CreateFileW(outputFiles[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                              CREATE_ALWAYS, 0, nullptr));
            }
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = childInput.get();
            startup.hStdOutput = childOutput ? childOutput.get() : nowhere.get();
            startup.hStdError = nowhere.get();
        }
        std::wstring commandLine = L"\"" + exe + L"\"";
        PROCESS_INFORMATION info{};
        if (CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, !inputFile.empty(), CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &info)) {
            processes.emplace_back(info.hProcess);
            threads.emplace_back(info.hThread);
        }
    }
    for (const UniqueHandle& thread : threads) {
        ResumeThread(thread.get());
    }
    return processes;
}

}  // namespace

std::vector<ProcessResult> RunTogether(const std::wstring& exe, const std::string& input, int count,
                                       DWORD timeoutMs)
{
    TempDir folder;
    const std::wstring inputFile = folder.File(L"input.bin");
    WriteWholeFile(inputFile, input);
    std::vector<std::wstring> outputFiles;
    for (int i = 0; i < count; ++i) {
        outputFiles.push_back(folder.File(L"output" + std::to_wstring(i) + L".bin"));
    }
    std::vector<ProcessResult> results;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (const UniqueHandle& process : LaunchTogether(exe, count, inputFile, outputFiles)) {
        ProcessResult result;
        const ULONGLONG now = GetTickCount64();
        if (WaitForSingleObject(process.get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0) !=
            WAIT_OBJECT_0) {
            TerminateProcess(process.get(), 255);
            WaitForSingleObject(process.get(), 5000);
        } else {
            result.finished = true;
            GetExitCodeProcess(process.get(), &result.exitCode);
        }
        result.standardOutput = ReadWholeFile(outputFiles[results.size()]);
        results.push_back(std::move(result));
    }
    return results;
}

UniqueHandle StartProcessInJob(const std::wstring& exe, HANDLE job, const std::wstring& inputFile,
                               const std::vector<std::wstring>& environment)
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueFile input(
        CreateFileW(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!input) {
        return UniqueHandle();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    std::wstring commandLine = L"\"" + exe + L"\"";
    std::wstring block = EnvironmentBlock(environment);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : block.data(),
                        nullptr, &startup, &info)) {
        return UniqueHandle();
    }
    UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    if (!AssignProcessToJobObject(job, process.get())) {
        TerminateProcess(process.get(), 1);
        return UniqueHandle();
    }
    ResumeThread(thread.get());
    return process;
}

std::vector<UniqueHandle> StartTogether(const std::wstring& exe, int count)
{
    return LaunchTogether(exe, count, L"");
}

UniqueHandle StartProcess(const std::wstring& exe, const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return UniqueHandle();
    }
    CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(10);
    }
}

LoadGauge::LoadGauge() : startCostMs_(Measure()) {}

ULONGLONG LoadGauge::Measure()
{
    const ULONGLONG start = GetTickCount64();
    RunProcess(BinDir() + L"glyphwickhost.exe", "", 60000);
    return GetTickCount64() - start;
}

ULONGLONG LoadGauge::Bound(ULONGLONG boundMs, ULONGLONG quietSlackMs)
{
    startCostMs_ = (std::max)(startCostMs_, Measure());
    return boundMs + (std::max)(quietSlackMs, kSlackStarts * startCostMs_);
}

PipeServer::PipeServer(const wchar_t* name, DWORD maxInstances)
    : pipe_(CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, maxInstances, 1024, 1024, 50,
                             nullptr)),
      event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!pipe_) {
        return;
    }
    connect_.hEvent = event_.get();
    if (ConnectNamedPipe(pipe_.get(), &connect_)) {
        SetEvent(event_.get());
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            connectPending_ = true;
        } else if (error == ERROR_PIPE_CONNECTED) {
            SetEvent(event_.get());
        }
    }
}

bool PipeServer::WaitForClient(DWORD timeoutMs)
{
    if (WaitForSingleObject(event_.get(), timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    connectPending_ = false;
    ResetEvent(event_.get());
    return true;
}

bool PipeServer::ReadMessage(std::string& bytes, DWORD& error, DWORD timeoutMs)
{
    bytes.clear();
    error = 0;
    char buffer[4096];
    for (;;) {
        OVERLAPPED read{};
        read.hEvent = event_.get();
        ResetEvent(event_.get());
        DWORD got = 0;
        BOOL ok = ReadFile(pipe_.get(), buffer, sizeof(buffer), &got, &read);
        DWORD code = ok ? 0 : GetLastError();
        if (!ok && code == ERROR_IO_PENDING && WaitForSingleObject(event_.get(), timeoutMs) != WAIT_OBJECT_0) {
            CancelIo(pipe_.get());
            // A message that arrived as the read was cancelled completes it:
            // its bytes count like any other.
            ok = GetOverlappedResult(pipe_.get(), &read, &got, TRUE);
            code = ok ? 0 : GetLastError();
            if (code == ERROR_OPERATION_ABORTED) {
                error = WAIT_TIMEOUT;
                return false;
            }
        } else if (!ok && (code == ERROR_IO_PENDING || code == ERROR_MORE_DATA)) {
            // The byte count of an unfinished read is known only from here.
            ok = GetOverlappedResult(pipe_.get(), &read, &got, FALSE);
            code = ok ? 0 : GetLastError();
        }
        bytes.append(buffer, got);
        if (ok) {
            return true;
        }
        if (code != ERROR_MORE_DATA) {
            error = code;
            return false;
        }
    }
}

bool PipeServer::WriteMessage(const std::string& bytes)
{
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED write{};
    write.hEvent = done.get();
    DWORD written = 0;
    BOOL ok = WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &write);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(pipe_.get(), &write, &written, TRUE);
    }
    return ok && written == bytes.size();
}

void PipeServer::Disconnect()
{
    DisconnectNamedPipe(pipe_.get());
    ResetEvent(event_.get());
    connect_ = OVERLAPPED{};
    connect_.hEvent = event_.get();
    if (!ConnectNamedPipe(pipe_.get(), &connect_) && GetLastError() == ERROR_PIPE_CONNECTED) {
        SetEvent(event_.get());
    }
}

AnsweringPipe::AnsweringPipe(const wchar_t* name, std::string answer, DWORD maxInstances)
    : answer_(std::move(answer))
{
    std::promise<bool> made;
    std::future<bool> madeResult = made.get_future();
    thread_ = std::thread([this, name, maxInstances, &made] {
        PipeServer server(name, maxInstances);
        made.set_value(server.valid());
        if (server.valid()) {
            Serve(server);
        }
    });
    valid_ = madeResult.get();
}

AnsweringPipe::~AnsweringPipe()
{
    stop_ = true;
    thread_.join();
}

void AnsweringPipe::Serve(PipeServer& server)
{
    constexpr DWORD kLookMs = 50;
    const std::string id = "stand-in-1";
    while (!stop_) {
        if (!server.WaitForClient(kLookMs)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++connections_;
        }
        const bool greets = !answer_.empty();
        if (greets) {
            server.WriteMessage("hello " + id + "\n");
        }
        for (;;) {
            std::string bytes;
            DWORD error = 0;
            if (!server.ReadMessage(bytes, error, kLookMs)) {
                if (error == WAIT_TIMEOUT && !stop_) {
                    continue;
                }
                break;  // the client has gone
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                messages_.push_back(bytes);
            }
            if (!greets) {
                break;
            }
            if (answer_ != "silent") {
                server.WriteMessage(answer_ + " " + id + "\n");
            }
        }
        server.Disconnect();
    }
}

std::vector<std::string> AnsweringPipe::Messages()
{
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

int AnsweringPipe::Connections()
{
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

bool AnsweringPipe::WaitForConnections(int count, DWORD timeoutMs)
{
    return WaitUntil([&] { return Connections() >= count; }, timeoutMs);
}

bool SendReadingAnswer(const std::string& payload)
{
    UniqueFile pipe;
    WaitUntil([&] {
        pipe.reset(OpenIconPipe(kIconPipeName));
        return static_cast<bool>(pipe) || GetLastError() != ERROR_PIPE_BUSY;
    });
    DWORD moved = 0;
    if (!pipe || !WriteFile(pipe.get(), payload.data(), static_cast<DWORD>(payload.size()), &moved, nullptr)) {
        return false;
    }
    const std::string taken = std::string(AnswerWord(HelperAnswer::Taken)) + " ";
    std::string text;
    char buffer[512];
    while (text.find(taken) == std::string::npos && text.size() < 4096 &&
           ReadFile(pipe.get(), buffer, sizeof(buffer), &moved, nullptr) && moved > 0) {
        text.append(buffer, moved);
    }
    return text.find(taken) != std::string::npos;
}

void AskHelperToEnd(HWND window, bool sessionEnd)
{
    if (sessionEnd) {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &result);
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 10000, &result);
    } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

}  // namespace glyphwick::test
