// Name comparison used for printer names: byte by byte, A-Z equal to a-z.
#pragma once

bool EqualNoCase(const char* a, const char* b);
