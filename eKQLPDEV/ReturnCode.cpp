/*
 * Translates a provider's negative results into the codes sent to modules; zero and positive
 * results pass unchanged.
 */
#include "ReturnCode.h"

int32_t ConvertProviderResult(int32_t providerResult) {
    if (providerResult >= 0) return providerResult;
    uint32_t code;
    switch (providerResult) {
    case -1:
    case -14: code = 0xFF010002u; break;
    case -2: code = 0xFF020001u; break;
    case -3: code = 0xFF010003u; break;
    case -6: code = 0xF0010004u; break;
    case -8: code = 0xF0010002u; break;
    case -9:
    case -13:
    case -15: code = 0xFF030001u; break;
    case -10:
    case -12: code = 0xFF030002u; break;
    default: code = 0xF0010001u; break; // -4, -5, -7, -11 and below -15
    }
    // Each code has its top bit set, so failures stay negative: -3 becomes 0xFF010003, which is
    // -16711677.
    return static_cast<int32_t>(code);
}
