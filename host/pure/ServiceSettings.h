// What "kqhost install" asks of the service manager and what "kqhost status"
// tells of it, without Win32 calls: the account, the start type, the
// recovery actions, and the service's state in words.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kqhost {

enum class StartKind { Demand, Auto, Delayed };

// The account a service runs as, from what the administrator typed.
struct ServiceAccount {
    enum Kind { LocalService, NetworkService, LocalSystem, Virtual, Named } kind = LocalService;
    std::string startName = "NT AUTHORITY\\LocalService";  // as the service manager stores it
    bool needsPassword = false;   // a user account; a managed one (name$) has none
};

// localservice, networkservice, localsystem (any letter case, or their
// "NT AUTHORITY\..." names), "NT SERVICE\eKQLocalDevice" (the service's
// virtual account), or a named one: DOMAIN\user, .\user, user@domain,
// DOMAIN\name$ for a managed service account. False with a one-line reason.
bool ResolveAccount(const std::string& text, ServiceAccount* out, std::string* error);

// auto, demand or delayed.
bool ParseStartKind(const std::string& text, StartKind* out);
const char* StartKindWord(StartKind kind);

// Recovery: restart after the first and the second failure, nothing after
// the third; the count starts again after a day without failures. A stop
// with an exit code counts as a failure as well as a crash does.
struct RecoveryStep {
    bool restart;
    uint32_t delayMs;
};
struct Recovery {
    std::vector<RecoveryStep> steps;
    uint32_t resetSeconds;
    bool onNonCrashFailures;
};
Recovery DefaultRecovery();
std::string DescribeRecovery(const Recovery& recovery);

// A service as the manager reports it (sc queryex and sc qc).
struct ServiceFacts {
    uint32_t state = 0;          // SERVICE_STOPPED ...
    uint32_t processId = 0;
    uint32_t win32Exit = 0;
    uint32_t specificExit = 0;
    uint32_t startType = 0;      // SERVICE_AUTO_START ...
    bool delayed = false;
    std::string account;
    std::string commandLine;
    std::string win32ExitText;   // the system's words for win32Exit, may be empty
};

// "STOPPED", "START_PENDING", ... as sc names the states; "UNKNOWN(n)" else.
std::string ServiceStateName(uint32_t state);

// The lines of "kqhost status", without a prefix.
std::vector<std::string> DescribeService(const ServiceFacts& facts);

// What a service-specific exit code of the host means.
std::string HostExitMeaning(uint32_t code);

}  // namespace kqhost
