// The floor for the relay benchmark: a console program that only reads its
// standard input to the end, built like the host.
#include <windows.h>

int main()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    }
    return 0;
}
