#include "HelperLog.h"

#include <mutex>
#include <utility>

#include "LogText.h"
#include "Win32Support.h"

namespace glyphwick {

namespace {

struct LogQueue {
    std::mutex lock;
    PendingLogLines pending;
    bool drainQueued = false;
};

LogQueue& PendingLog()
{
    static LogQueue* queue = new LogQueue;  // listeners may log while the process ends
    return *queue;
}

}  // namespace

bool AddPendingLogLine(std::string line)
{
    LogQueue& queue = PendingLog();
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.pending.lines.size() >= kLogLineLimit) {
        queue.pending.lines.pop_front();
        ++queue.pending.dropped;
    }
    queue.pending.lines.push_back(std::move(line));
    return !std::exchange(queue.drainQueued, true);
}

void PendingLogDrainFailed()
{
    LogQueue& queue = PendingLog();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.drainQueued = false;
}

PendingLogLines TakePendingLogLines()
{
    LogQueue& queue = PendingLog();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.drainQueued = false;
    return std::exchange(queue.pending, PendingLogLines{});
}

std::string AnotherErrorLine(DWORD error)
{
    return "ANOTHER ERROR " + AnsiFromWide(TrimSystemMessage(SystemMessage(error)));
}

const std::string& HelperRunId()
{
    static const std::string id = [] {
        FILETIME created{};
        FILETIME unused{};
        GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused);
        return RunIdOf(GetCurrentProcessId(), created);
    }();
    return id;
}

}  // namespace glyphwick
