#include "ReturnCode.h"

#include "eKQModule.h"

namespace kqdev {

namespace {

// Provider results below 0 that have a code of their own; every other
// negative result (-4, -5, -7, -11, below -15) is the generic failure.
struct Conversion {
    int32_t providerResult;
    uint32_t code;
};
constexpr Conversion kConversions[] = {
    {-1, ekq::RC_INVALID_PRINTER},   {-14, ekq::RC_INVALID_PRINTER}, {-2, ekq::RC_NO_CONNECT_INFO},
    {-3, ekq::RC_PRINTER_ERROR},     {-6, ekq::RC_PROVIDER_CANCELLED}, {-8, ekq::RC_PROVIDER_ERROR_8},
    {-9, ekq::RC_PORT_ERROR},        {-13, ekq::RC_PORT_ERROR},      {-15, ekq::RC_PORT_ERROR},
    {-10, ekq::RC_PORT_ERROR_2},     {-12, ekq::RC_PORT_ERROR_2},
};

} // namespace

int32_t ConvertProviderResult(int32_t providerResult) {
    if (providerResult >= 0) return providerResult;
    uint32_t code = ekq::RC_PROVIDER_ERROR;
    for (const Conversion& c : kConversions)
        if (c.providerResult == providerResult) code = c.code;
    return static_cast<int32_t>(code);
}

}  // namespace kqdev
