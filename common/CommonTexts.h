// Every trace text of the communicator and the shared objects, by area. The
// destination table writes the common library's tag, put in front here and
// nowhere else; the communicator, the mailbox and the kernel objects write
// none. The texts are verbatim: tests and trace readers match them byte for
// byte, so do not mend their wording.
#pragma once
#include "TraceText.h"

namespace kq::commtext {

constexpr char kTag[] = "[eKQAPI:COMMON] ";

template <size_t N>
constexpr auto Lib(const char (&text)[N]) {
    return kq::text::Tag(kTag, text);
}

// ---------------------------------------------------------------- destination table
// Verbatim: "can't m_DataList create".
inline constexpr auto kDestinationsNoList = Lib("[CDestinationOfID] can't m_DataList create");
inline constexpr auto kDestinationsNoLock = Lib("[CDestinationOfID] can't get Mutex");
inline constexpr auto kDestinationsNameTooLong = Lib("[CDestinationOfID] too long srcName");
inline constexpr auto kDestinationsNoMemory = Lib("[CDestinationOfID] no memory for an entry");
inline constexpr auto kDestinationsDeleteFailed = Lib("[CDestinationOfID] delete %d failed");
inline constexpr auto kDestinationsRelease = Lib("[CDestinationOfID] release:%s requestId:%d");

// ---------------------------------------------------------------- communicator
constexpr char kCommunicatorCreate[] = "in CCommunicator create size=%ld";
constexpr char kReceiverCreateFailed[] = "in CCommunicator::Create receiver create failed=%d";
constexpr char kNoHandler[] = "in CCommunicator::ReceiveHandler no handler!";
constexpr char kSourceUnterminated[] =
    "in CCommunicator::ReceiveHandler srcName without terminator, dropped packetId=%lu";

// ---------------------------------------------------------------- mailbox and kernel objects
constexpr char kMailboxTooSmall[] = "mailbox %s: segmentSize %lu does not fit its %lu committed bytes";
constexpr char kMailboxDamaged[] = "mailbox %s damaged: records dropped, ring reset";
constexpr char kMailboxSectionExists[] =
    "mailbox %s cannot be made: its section exists (another communicator of this name runs, or a process keeps "
    "the last one's open)";
constexpr char kMailboxObjectForeign[] = "mailbox object %s cannot be taken over: another account made it";
constexpr char kMailboxLockHeld[] = "mailbox %s cannot be made: another process holds its lock";
constexpr char kMailboxFaulted[] = "mailbox %s: its segment faulted (its backing is gone), not used";
constexpr char kMutexCreateFailed[] = "createMutex(%s) failed=%lu";
// Verbatim: "%sMulti session" with no blank before "Multi".
constexpr char kSessionKind[] = "This is %sMulti session environment";

}  // namespace kq::commtext
