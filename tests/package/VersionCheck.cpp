// versioncheck FOLDER VERSION: every DLL and EXE in FOLDER carries a version
// resource with that FileVersion and ProductVersion, numbers to match, the
// vendor, a description and its own file name.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Checks the version resources of the DLLs and EXEs in one folder and prints a line for each. main
// splits the expected version into three numbers and walks the folder; Check loads a file's
// resource and compares both its binary numbers and its strings, which Value looks up in the
// loaded block. The exit code is 0 when files were found and all match, 1 when one is wrong or
// none was found, and 2 for bad arguments.
std::string Value(const std::vector<char>& info, const char* name) {
    void* text = nullptr;
    UINT size = 0;
    // 040904B0 stands for US English with the Unicode code page. Strings stored under another
    // translation are not found and read as empty, which fails the check.
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), &text, &size) || !text || size == 0) return std::string();
    return std::string(static_cast<const char*>(text));
}

bool Check(const std::string& folder, const std::string& file, const std::string& version, unsigned numbers[3]) {
    std::string path = folder + "\\" + file;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> info(size ? size : 1);
    if (!size || !GetFileVersionInfoA(path.c_str(), 0, size, info.data())) {
        std::printf("%s: no version resource\n", file.c_str());
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // Each DWORD packs two numbers: 2.5.7 gives 0x00020005 and 0x00070000, so the fourth number of
    // the file version must be 0.
    bool ok = VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed &&
              fixed->dwFileVersionMS == (numbers[0] << 16 | numbers[1]) && fixed->dwFileVersionLS == numbers[2] << 16 &&
              fixed->dwProductVersionMS == fixed->dwFileVersionMS;
    const std::string description = Value(info, "FileDescription");
    ok = ok && Value(info, "FileVersion") == version && Value(info, "ProductVersion") == version &&
         Value(info, "CompanyName") == "ZARNO" && !Value(info, "ProductName").empty() && !description.empty() &&
         lstrcmpiA(Value(info, "OriginalFilename").c_str(), file.c_str()) == 0;
    std::printf("%s: %s %s \"%s\"\n", file.c_str(), ok ? "ok" : "WRONG", Value(info, "FileVersion").c_str(),
                description.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned numbers[3] = {};
    if (argc != 3 || std::sscanf(argv[2], "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]) != 3) {
        std::printf("usage: versioncheck FOLDER MAJOR.MINOR.PATCH\n");
        return 2;
    }
    const std::string folder = argv[1];
    int checked = 0, wrong = 0;
    for (const char* pattern : {"\\*.dll", "\\*.exe"}) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + pattern).c_str(), &found);
        // A pattern without a match is no error by itself: a folder may hold DLLs alone.
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            ++checked;
            if (!Check(folder, found.cFileName, argv[2], numbers)) ++wrong;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::printf("%d files, %d wrong\n", checked, wrong);
    // Finding nothing counts as failure, so a mistyped folder cannot pass.
    return checked > 0 && wrong == 0 ? 0 : 1;
}
