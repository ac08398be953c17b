// Holds the window station's desktop open until its standard input ends.
// Wine starts its desktop process for the first program that touches the
// desktop and ends it when the last one leaves; that process inherits the
// starter's standard error. Without a holder, each test program either pays
// for a new desktop process or lends its output pipe to one, and the test
// runner then waits on that pipe until the whole run is over.
//
//   desktophold <ready file>     the file is made once the desktop is held
#include <windows.h>

int main(int argc, char** argv) {
    // Asking for the desktop window starts the desktop process, with our
    // output, and waits for it; being connected keeps the desktop in use.
    if (!GetDesktopWindow()) return 1;
    if (argc > 1) {
        HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    char buffer[64];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
    return 0;
}
