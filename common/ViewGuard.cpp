#include "ViewGuard.h"

#include <windows.h>

#include <csetjmp>
#include <cstdint>

namespace kq::guard {

namespace {

// One per guarded call in progress on a thread, innermost first.
struct Frame {
    std::jmp_buf jump;
    uintptr_t begin;
    uintptr_t end;
    Frame* outer;
};

// The handler sees every exception of the process first and takes only a
// fault on the range that the faulting thread guards. It does not jump from
// inside the dispatch: it resumes the thread in Escape, which jumps from
// there, so the system's dispatch has finished when the stack is cut.
class Registration {
public:
    Registration() {
        m_slot = TlsAlloc();
        if (m_slot == TLS_OUT_OF_INDEXES) return;
        m_handler = AddVectoredExceptionHandler(1, &Registration::Handler);
        if (!m_handler) {
            TlsFree(m_slot);
            m_slot = TLS_OUT_OF_INDEXES;
        }
    }
    // At the unload of the module that holds this code: a handler left
    // registered would point into freed code.
    ~Registration() {
        if (m_handler) RemoveVectoredExceptionHandler(m_handler);
        if (m_slot != TLS_OUT_OF_INDEXES) TlsFree(m_slot);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    bool Ready() const { return m_handler != nullptr; }
    Frame* Current() const { return static_cast<Frame*>(TlsGetValue(m_slot)); }
    void SetCurrent(Frame* f) const { TlsSetValue(m_slot, f); }

    static Registration& Get() {
        static Registration registration;
        return registration;
    }

private:
    [[noreturn]] static void Escape() { std::longjmp(Get().Current()->jump, 1); }

    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if ((r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) ||
            r->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        // TlsGetValue clears the thread's last error, which is the faulting
        // code's own.
        const DWORD lastError = GetLastError();
        Frame* f = Get().Current();
        SetLastError(lastError);
        const uintptr_t at = r->ExceptionInformation[1];
        if (!f || at < f->begin || at >= f->end) return EXCEPTION_CONTINUE_SEARCH;
        CONTEXT* c = info->ContextRecord;
        // As if the faulting instruction had called Escape.
#if defined(_M_IX86) || defined(__i386__)
        c->Esp -= sizeof(DWORD);
        *reinterpret_cast<DWORD*>(c->Esp) = c->Eip;
        c->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&Escape));
#elif defined(_M_X64) || defined(__x86_64__)
        c->Rsp = (c->Rsp & ~DWORD64(15)) - sizeof(DWORD64);  // aligned as just after a call
        *reinterpret_cast<DWORD64*>(c->Rsp) = c->Rip;
        c->Rip = reinterpret_cast<DWORD64>(&Escape);
#else
#error "the view guard knows x86 and x64 only"
#endif
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    DWORD m_slot = TLS_OUT_OF_INDEXES;
    PVOID m_handler = nullptr;
};

}  // namespace

bool Call(const void* base, size_t size, void (*work)(void*), void* context) {
    const Registration& reg = Registration::Get();
    if (!reg.Ready()) {
        work(context);
        return true;
    }
    Frame frame;
    frame.begin = reinterpret_cast<uintptr_t>(base);
    frame.end = frame.begin + size;
    frame.outer = reg.Current();
    if (setjmp(frame.jump)) {
        reg.SetCurrent(frame.outer);
        return false;
    }
    reg.SetCurrent(&frame);
    work(context);
    reg.SetCurrent(frame.outer);
    return true;
}

}  // namespace kq::guard
