// A provider that imports KQPTestDep.dll and refuses to describe itself, so
// a test can tell whether the loader found its dependency.
#include "KQProvider.h"

extern "C" int __stdcall KQPTestDepValue(void);

extern "C" int32_t __stdcall KQPGetProviderInfo(ProviderInfo** info) {
    if (info) *info = nullptr;
    return KQPTestDepValue() == 42 ? 1 : 2;
}
