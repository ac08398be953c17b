// Owns a handle of the service manager or of one of its services.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>
#include <winsvc.h>

namespace kqhost {

struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return CloseServiceHandle(h) != FALSE; }
};

using ScHandle = kq::UniqueHandle<ServiceHandleTraits>;

}  // namespace kqhost
