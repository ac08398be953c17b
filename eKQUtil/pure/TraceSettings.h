// The texts of the trace settings, read without system calls: the category
// mask, and the notes that tell a user why a setting was not taken.
#pragma once
#include <cstddef>

namespace kq::tracefmt {

// All categories: what is written when no mask is set, or a bad one.
constexpr unsigned kDefaultMask = 0xFFFFFFFFu;

// Hexadecimal, 1 to 8 digits, with or without 0x, blanks around allowed.
bool ParseMask(const char* text, unsigned* mask);

// "EKQ_TRACE_MASK 'zz' is not a hexadecimal category mask of 1 to 8 digits;
// the default ffffffff (all categories) is used", cut to cap.
void BadMaskNote(char* out, size_t cap, const char* source, const char* text);

} // namespace kq::tracefmt
