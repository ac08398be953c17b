// Session scope of kernel object names: "Global\" or "Local\" on systems
// with session namespaces, nothing on older ones.
#pragma once
#include <cstddef>

// Scope codes of the naming functions; any code but these two is local too.
enum SessionScope : int {
    SCOPE_UNPREFIXED = 0,
    SCOPE_GLOBAL = 1,  // what every communicator uses, so processes of all sessions meet
    SCOPE_LOCAL = 2,
};

// Probed once per process; traces its answer once.
bool IsMultiSession();
// "" for scope 0 (without probing), "" on a single-session system,
// "Global\" for scope 1, "Local\" for any other scope.
const char* SessionPrefix(int scope);
// Puts SessionPrefix(scope) in front of name in place. Returns name, or
// null (name unchanged) when the result would not fit capacity bytes.
char* AddSessionPrefix(char* name, size_t capacity, int scope);
