// Exports of the simulated LPT provider: the provider table and KQSimControl.
// One lock guards the model; KQPReceive waits on its condition.
#include "CodePage.h"
#include "KQProvider.h"
#include "KQSimControl.h"
#include "SimModel.h"
#include "RegistryOpen.h"
#include "UniqueHandle.h"
#include "Lock.h"
#include "Trace.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace kqsim {
namespace {

// UTF-8 to the ANSI code page; text that is not UTF-8 is taken as ANSI already.
std::string Utf8ToAnsi(const std::string& text) {
    std::string out = kq::Recode(CP_UTF8, MB_ERR_INVALID_CHARS, CP_ACP, text);
    return out.empty() ? text : out;
}

std::string AnsiToUtf8(const std::string& text) {
    std::string out = kq::Recode(CP_ACP, 0, CP_UTF8, text);
    return out.empty() ? text : out;
}

const DWORD kMaxConfigBytes = 1024 * 1024;
// KQPGetProviderInfo's result when the named configuration cannot be used.
const int32_t kConfigError = -1;

class Simulator {
public:
    Simulator() = default;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Holds the lock for one call; the model is read from the configuration
    // on first use, not in DllMain.
    [[nodiscard]] kq::CLock::Held Lock() {
        kq::CLock::Held held = m_lock.Lock();
        if (!m_configured) Reconfigure();
        return held;
    }

    void Reconfigure() {
        SimSettings settings;
        std::string path = ConfigPath();
        m_broken = false;
        if (path.empty()) {
            settings = DefaultSimSettings();
            m_configState = "default";
        } else {
            std::string text, error;
            if (!ReadFileText(path, text, error) || !ParseSimConfig(text, path, settings, error)) {
                // A file that was named but not taken leaves no printers, and
                // the entry refuses to start rather than run without them.
                settings = SimSettings();
                m_broken = true;
                m_configState = "error " + error;
                ReportConfigError(error);
            } else {
                m_configState = "file " + path;
            }
        }
        // The file is UTF-8; the device asks by names of the ANSI code page.
        for (SimPrinter& p : settings.printers) {
            p.name = Utf8ToAnsi(p.name);
            p.deviceId = Utf8ToAnsi(p.deviceId);
        }
        m_model.Configure(settings);
        m_configured = true;
        m_ready.WakeAll();
    }

    // Lets go of the model's lock while it waits.
    void Wait(kq::CLock::Held& held, uint64_t wakeAt, uint64_t now) {
        DWORD ms = wakeAt == 0 ? INFINITE : static_cast<DWORD>(wakeAt > now ? wakeAt - now : 0);
        (void)m_ready.Wait(held, ms);
    }
    void Wake() { m_ready.WakeAll(); }
    const std::string& ConfigState() const { return m_configState; }
    // The named configuration could not be used.
    bool Broken() const { return m_broken; }

    SimModel& Model() { return m_model; }
    ProviderInfo& Info() { return m_info; }

private:
    static std::string ConfigPath() {
        char path[MAX_PATH] = {};
        DWORD n = GetEnvironmentVariableA(KQSIM_ENV_CONFIG, path, sizeof path);
        if (n > 0 && n < sizeof path) return path;
        kq::UniqueRegistryKey key = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_READ);
        if (!key) return std::string();
        char raw[MAX_PATH] = {};
        DWORD type = 0;
        DWORD size = sizeof raw - 1;
        LONG rc = RegQueryValueExA(key.Get(), KQSIM_REG_CONFIG, nullptr, &type, reinterpret_cast<BYTE*>(raw), &size);
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
        raw[size < sizeof raw ? size : sizeof raw - 1] = '\0';
        if (type == REG_SZ) return raw;
        n = ExpandEnvironmentStringsA(raw, path, sizeof path);
        return n > 0 && n <= sizeof path ? std::string(path) : std::string(raw);
    }

    static bool ReadFileText(const std::string& path, std::string& text, std::string& error) {
        kq::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            error = path + ": cannot be opened (" + SystemErrorText(GetLastError()) + ")";
            return false;
        }
        DWORD size = GetFileSize(file.Get(), nullptr);
        bool ok = size != INVALID_FILE_SIZE && size <= kMaxConfigBytes;
        if (!ok) error = path + ": larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        if (ok) {
            text.resize(size);
            DWORD got = 0;
            ok = size == 0 || (ReadFile(file.Get(), &text[0], size, &got, nullptr) && got == size);
            if (!ok) error = path + ": cannot be read (" + SystemErrorText(GetLastError()) + ")";
        }
        return ok;
    }

    static std::string SystemErrorText(DWORD code) {
        char text[256] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
        return "error " + std::to_string(code) + (n ? std::string(": ") + text : std::string());
    }

    // The one who starts the device must learn why it has no provider: into
    // the device's trace when the trace library is loaded (looked up, not
    // imported), to a debugger, and to standard error when there is one.
    static void ReportConfigError(const std::string& error) {
        const std::string text = "configuration " + error + "; the simulated provider does not start";
        // Checked as a trace row is, since KQTRACE would import the library.
        static constexpr kq::trace::RowText<const char*> kConfigErrorText = "[KQPLPTSim] error: %s";
        using Trace = decltype(&KqTrace_M);
        if (HMODULE util = GetModuleHandleA("eKQUtil.dll")) {
            if (Trace trace = reinterpret_cast<Trace>(reinterpret_cast<void*>(GetProcAddress(util, "KqTrace_M"))))
                trace(KQ_CAT_LIB, __FILE__, __LINE__, kConfigErrorText.Get(), text.c_str());
        }
        const std::string line = "KQPLPTSim: " + text + "\n";
        OutputDebugStringA(line.c_str());
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) {
            DWORD written;
            WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        }
    }

    kq::CLock m_lock;
    kq::CCondition m_ready;
    SimModel m_model{KQP_CONNECT_PREFIX};
    ProviderInfo m_info = {};
    bool m_configured = false;
    bool m_broken = false;
    std::string m_configState;
};

Simulator g_sim;

uint64_t Now() { return GetTickCount64(); }

int32_t __stdcall SimGetConnectInfo(const char* name, char* address, void* channels) {
    uint32_t stall;
    {
        auto held = g_sim.Lock();
        stall = g_sim.Model().TakeConnectDelay();
    }
    if (stall) Sleep(stall);
    auto held = g_sim.Lock();
    return g_sim.Model().GetConnectInfo(name, address, channels);
}

int32_t __stdcall SimDeviceIDRequest(uint32_t requestId, const char* address) {
    int32_t result;
    uint32_t stall;
    {
        auto held = g_sim.Lock();
        result = g_sim.Model().DeviceIDRequest(requestId, address, Now());
        stall = g_sim.Model().TakeCallStall();
        g_sim.Wake();
    }
    // The reply is ready already; the call itself comes back late.
    if (stall) Sleep(stall);
    return result;
}

int32_t __stdcall SimSend(uint32_t requestId, const char* address, uint32_t parameter, const void* data,
                          int32_t length) {
    int32_t result;
    uint32_t stall;
    {
        auto held = g_sim.Lock();
        result = g_sim.Model().Send(requestId, address, parameter, data, length, Now());
        stall = g_sim.Model().TakeCallStall();
        g_sim.Wake();
    }
    // The reply is ready already; the call itself comes back late.
    if (stall) Sleep(stall);
    return result;
}

int32_t __stdcall SimStatusRequest(uint32_t requestId, const char* address, uint32_t parameter) {
    int32_t result;
    uint32_t stall;
    {
        auto held = g_sim.Lock();
        result = g_sim.Model().StatusRequest(requestId, address, parameter, Now());
        stall = g_sim.Model().TakeCallStall();
        g_sim.Wake();
    }
    // The reply is ready already; the call itself comes back late.
    if (stall) Sleep(stall);
    return result;
}

int32_t __stdcall SimReceive(uint32_t* requestId, void* buffer, uint32_t* size) {
    if (!requestId || !size || (!buffer && *size)) return -4;
    auto held = g_sim.Lock();
    for (;;) {
        int32_t result = 0;
        uint64_t wakeAt = 0;
        uint64_t now = Now();
        switch (g_sim.Model().TryReceive(now, requestId, buffer, size, &result, &wakeAt)) {
        case SimModel::kDelivered: return result;
        case SimModel::kWaitUntil: g_sim.Wait(held, wakeAt, now); break;
        case SimModel::kEmpty: g_sim.Wait(held, 0, now); break;
        }
    }
}

void __stdcall SimReceiveCancel() {
    auto held = g_sim.Lock();
    g_sim.Model().Cancel();
    g_sim.Wake();
}

int32_t GetProviderInfo(ProviderInfo** info) {
    if (!info) return -4;
    auto held = g_sim.Lock();
    ProviderInfo& record = g_sim.Info();
    int32_t entryResult = 0;
    g_sim.Model().Describe(&record.addressSize, &record.channelCapacity, &entryResult);
    record.reserved = 0;
    record.GetConnectInfo = SimGetConnectInfo;
    record.DeviceIDRequest = SimDeviceIDRequest;
    record.Send = SimSend;
    record.StatusRequest = SimStatusRequest;
    record.KQPReceive = SimReceive;
    record.ReceiveCancel = SimReceiveCancel;
    if (g_sim.Broken()) return kConfigError;
    if (entryResult != 0) return entryResult;
    *info = &record;
    return 0;
}

int Control(const char* command, char* reply, unsigned replySize) {
    if (!command) return -3;
    std::string text;
    bool ok;
    {
        auto held = g_sim.Lock();
        // Commands and replies are UTF-8, as the host's input lines are.
        std::string line = Utf8ToAnsi(std::string(command, strnlen(command, 4096)));
        size_t b = line.find_first_not_of(" \t");
        std::string verb = b == std::string::npos ? std::string() : line.substr(b);
        if (EqualNoCase(Trim(verb), "reset")) {
            g_sim.Reconfigure();
            text = "ok";
            ok = true;
        } else if (EqualNoCase(Trim(verb), "config")) {
            text = g_sim.ConfigState();
            ok = true;
        } else {
            ok = g_sim.Model().Command(line, Now(), text);
        }
        // Pushed replies and cancels may release a waiting receive.
        g_sim.Wake();
    }
    if (!reply || replySize == 0) return ok ? 0 : -1;
    text = AnsiToUtf8(text);
    size_t n = text.size() < replySize ? text.size() : replySize - 1;
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
    if (n < text.size()) return -2;
    return ok ? 0 : -1;
}

}  // namespace
}  // namespace kqsim

extern "C" int32_t __stdcall KQPGetProviderInfo(ProviderInfo** info) { return kqsim::GetProviderInfo(info); }

extern "C" int __stdcall KQSimControl(const char* command, char* reply, unsigned replySize) {
    return kqsim::Control(command, reply, replySize);
}
