// Provider results to the result codes that go back to modules.
#pragma once
#include <cstdint>

namespace kqdev {

// 0 or more passes unchanged; errors map onto the module result codes.
int32_t ConvertProviderResult(int32_t providerResult);

}  // namespace kqdev
