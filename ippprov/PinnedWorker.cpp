/*
 * Takes and drops references to the module this code lies in, found by the address of one of its
 * own functions.
 */
#include "PinnedWorker.h"

namespace kqipp {

namespace {

HMODULE ThisModule(DWORD flags) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&LeavePinned)), &self))
        return nullptr;
    return self;
}

}  // namespace

kq::UniqueLibrary PinThisModule() { return kq::UniqueLibrary(ThisModule(0)); }

void LeavePinned() {
    // The handle is looked up without adding a reference; a counted lookup would leave one behind
    // for each ended worker, and the library would stay mapped.
    FreeLibraryAndExitThread(ThisModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT), 0);
}

}  // namespace kqipp
