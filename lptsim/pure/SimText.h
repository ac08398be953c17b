// Small text helpers of the simulator's command language.
#pragma once
#include "AsciiCase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kqsim {

bool ParseInt(const std::string& text, int64_t& value);                    // decimal, -decimal or 0x hex
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes);  // "0a ff 10"
std::string Trim(const std::string& text);
using kq::EqualNoCase;

}  // namespace kqsim
