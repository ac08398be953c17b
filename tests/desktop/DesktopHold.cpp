// Holds the window station's desktop open until its standard input ends.
// Wine starts its desktop process for the first program that touches the
// desktop and ends it when the last one leaves; that process inherits the
// starter's standard error. Without a holder, each test program either pays
// for a new desktop process or lends its output pipe to one, and the test
// runner then waits on that pipe until the whole run is over.
#include <windows.h>

int main() {
    // A window of our own keeps the desktop in use; it is never shown.
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    }
    if (window) DestroyWindow(window);
    return 0;
}
