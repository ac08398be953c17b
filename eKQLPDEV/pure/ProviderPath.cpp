/*
 * Turns the configured provider path into the full path to load. ClassifyProviderPath sorts the
 * text by its first three characters at most; ResolveProviderPath then copies it as it stands,
 * puts the library folder or only that folder's root before it, or refuses it. The pieces are
 * joined through Append, which checks the room, so the result is either whole or empty. Nothing is
 * normalised: a ".." stays in the text.
 */
#include "ProviderPath.h"

#include <cstring>

namespace kqdev {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends text to out at *used; false when it would not fit with a terminator.
bool Append(char* out, size_t size, size_t* used, const char* text, size_t length) {
    // *used stays below size, so the subtraction cannot wrap. With size 10 and 4 used, 5
    // characters fit and 6 do not, as the terminator needs a byte.
    if (length >= size - *used) return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Length of the root of an absolute folder: "C:" or "\\server\share".
size_t RootLength(const char* folder) {
    if (IsLetter(folder[0]) && folder[1] == ':') return 2;
    if (!IsSeparator(folder[0]) || !IsSeparator(folder[1])) return 0;
    // For "\\srv\share\dir" the first pass stops at 5 and the second at 11, which leaves
    // "\\srv\share".
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
        if (part == 1) ++i;  // the separator between server and share
        while (folder[i] && !IsSeparator(folder[i])) ++i;
        if (part == 0 && !folder[i]) return 0;
    }
    return i;
}

} // namespace

ProviderPathForm ClassifyProviderPath(const char* path) {
    if (!path || !path[0]) return ProviderPathForm::Empty;
    // A bare "C:" has its terminator at path[2] and so counts as drive-relative.
    if (IsLetter(path[0]) && path[1] == ':')
        return IsSeparator(path[2]) ? ProviderPathForm::Absolute : ProviderPathForm::DriveRelative;
    if (IsSeparator(path[0])) return IsSeparator(path[1]) ? ProviderPathForm::Absolute : ProviderPathForm::RootRelative;
    return ProviderPathForm::Relative;
}

KqResult ResolveProviderPath(const char* path, const char* libraryFolder, char* out, size_t size) {
    if (!out || size == 0) return KQ_FAILED;
    out[0] = '\0';
    size_t used = 0;
    const size_t length = path ? std::strlen(path) : 0;
    const size_t folderLength = libraryFolder ? std::strlen(libraryFolder) : 0;
    bool ok = false;
    switch (ClassifyProviderPath(path)) {
    case ProviderPathForm::Absolute:
        ok = Append(out, size, &used, path, length);
        break;
    case ProviderPathForm::Relative:
        // The root check must come first: it fails for an empty folder, for which folderLength - 1
        // would wrap.
        ok = RootLength(libraryFolder ? libraryFolder : "") > 0 &&
             Append(out, size, &used, libraryFolder, folderLength) &&
             (IsSeparator(libraryFolder[folderLength - 1]) || Append(out, size, &used, "\\", 1)) &&
             Append(out, size, &used, path, length);
        break;
    case ProviderPathForm::RootRelative: {
        const size_t root = RootLength(libraryFolder ? libraryFolder : "");
        // The path brings its own separator: "C:\app" and "\dir\p.dll" give "C:\dir\p.dll".
        ok = root > 0 && Append(out, size, &used, libraryFolder, root) && Append(out, size, &used, path, length);
        break;
    }
    case ProviderPathForm::DriveRelative:
    case ProviderPathForm::Empty:
        break;
    }
    // A later Append may fail after earlier ones have written, so the partial path is wiped.
    if (!ok) out[0] = '\0';
    return KqResultOf(ok);
}

}  // namespace kqdev
