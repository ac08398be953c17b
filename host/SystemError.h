// A Win32 error as a user reads it: "error 126: The specified module could not be found."
#pragma once
#include <windows.h>

#include <string>

namespace kqhost {

std::string SystemErrorText(DWORD error);

}  // namespace kqhost
