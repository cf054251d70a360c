// For the demo and the browser test: `ProbeTool inject` opens the probe
// window inside the running helper; `ProbeTool wait N [SECONDS]` waits at
// most SECONDS (default 10) until it has received N small icons and prints
// what it recorded. The helper is found by its process, so it may run on
// another desktop (a Wine virtual desktop, say).
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Probe.h"
#include "UniqueHandle.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

DWORD FindHelperProcess()
{
    UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"GlyphwickHelper.exe") == 0) {
            return entry.th32ProcessID;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ProbeTool inject | wait N [SECONDS]\n");
        return 2;
    }
    DWORD processId = 0;
    for (int i = 0; i < 100 && (processId = FindHelperProcess()) == 0; ++i) {
        Sleep(100);
    }
    if (processId == 0) {
        std::fprintf(stderr, "ProbeTool: no helper is running\n");
        return 1;
    }
    if (std::strcmp(argv[1], "inject") == 0) {
        UniqueHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
        if (!process || !InjectProbe(process.get())) {
            std::fprintf(stderr, "ProbeTool: cannot open the probe window in the helper\n");
            return 1;
        }
        std::printf("probe window (class Chrome_WidgetWin_1) is up in GlyphwickHelper.exe, process %lu\n",
                    processId);
        return 0;
    }
    const int wanted = argc > 2 ? std::atoi(argv[2]) : 1;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    for (int i = 0; i < seconds * 10; ++i) {
        const std::string report = ProbeReport(processId);
        int icons = 0;
        for (std::size_t at = report.find("icon "); at != std::string::npos; at = report.find("icon ", at + 1)) {
            ++icons;
        }
        if (icons >= wanted) {
            std::printf("the browser-class window received its small icon: %s", report.substr(report.find("icon ")).c_str());
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "ProbeTool: no icon arrived\n");
    return 1;
}
