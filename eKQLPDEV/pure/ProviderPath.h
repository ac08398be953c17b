// Where the provider library lies, from the text of the "Path" setting
// (already expanded), without Win32: a relative path is taken from the
// device library's own folder, never from the current folder or the DLL
// search order, so no copy planted there can be loaded instead.
#pragma once
#include "KqResult.h"

#include <cstddef>

namespace kqdev {

enum class ProviderPathForm {
    Absolute,       // "C:\dir\p.dll", "\\server\share\p.dll", "\\?\C:\p.dll"
    Relative,       // "p.dll", "sub\p.dll", "..\p.dll": below the library folder
    RootRelative,   // "\dir\p.dll": the root of the library folder's drive
    DriveRelative,  // "C:p.dll": the current folder of a drive; refused
    Empty,
};

ProviderPathForm ClassifyProviderPath(const char* path);

// Writes the path to load into out (size bytes, terminated). libraryFolder
// is the device library's folder, absolute, with or without a closing
// separator. KQ_FAILED, with out holding "", when the path is empty or
// drive-relative, when a relative one has no folder to go with, or when the
// result does not fit: a cut path could name another library.
KqResult ResolveProviderPath(const char* path, const char* libraryFolder, char* out, size_t size);

}  // namespace kqdev
