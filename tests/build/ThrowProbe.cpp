// A DLL that throws and catches inside itself: its unwind tables must be
// found in its own module, as the tools' libraries need.
#include <stdexcept>
#include <string>

extern "C" __declspec(dllexport) int __cdecl KqThrowProbe(int value) {
    try {
        throw std::runtime_error(std::to_string(value));
    } catch (const std::exception& e) {
        return std::stoi(e.what()) + 1;
    }
}
