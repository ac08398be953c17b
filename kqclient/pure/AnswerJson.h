// The JSON pieces of an answer, shared by one command's object and the
// printer list's array. No system calls.
#pragma once
#include "AnswerFormat.h"

#include <nlohmann/json.hpp>

namespace kqclient {

using Json = nlohmann::ordered_json;

// {"code":4278255618,"hex":"0xFF010002","name":"INVALID_PRINTER","ok":false}:
// the code as the unsigned number it is on the wire.
Json CodeJson(uint32_t code);
// The result bytes and what they decode to, added to j.
void AddResult(Json& j, const Outcome& outcome, ToUtf8 toUtf8);
// One line, UTF-8, ending in a newline.
std::string Dump(const Json& j);

}  // namespace kqclient
