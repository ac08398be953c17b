// Runs a fuzz target over stored inputs without libFuzzer, so the corpus is
// replayed by the ordinary test run (natively and under Wine).
//
// Usage: replay_<target> DIR... -- every regular file of every DIR is one
// input. A missing or empty directory fails the run, so a moved corpus
// cannot pass unnoticed. A broken invariant aborts; the name of the input
// being run is printed first.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzCheck.h"

namespace fs = std::filesystem;

namespace {

std::string g_current;

extern "C" void OnAbort(int) {
    std::fprintf(stderr, "crash while running input %s\n", g_current.c_str());
    std::fflush(stderr);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

bool ReadAll(const fs::path& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    std::signal(SIGABRT, OnAbort);
    int passed = 0, failed = 0;
    bool dirsOk = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path dir(argv[i]);
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
        if (ec || files.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[i], ec ? ec.message().c_str() : "no inputs");
            dirsOk = false;
            continue;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::vector<uint8_t> bytes;
            g_current = file.string();
            if (!ReadAll(file, &bytes)) {
                std::fprintf(stderr, "cannot read %s\n", g_current.c_str());
                ++failed;
                continue;
            }
            // libFuzzer never passes a null pointer, not even for an empty input.
            static const uint8_t none = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
            ++passed;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return (failed == 0 && dirsOk) ? 0 : 1;
}
