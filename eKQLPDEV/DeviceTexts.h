// Every trace text of the device, by area, with the library tag put in front
// here and nowhere else. The texts are verbatim: the host's start check, the
// tests and whoever reads a trace match them byte for byte, so the odd
// spellings the device has always written stand as they are. Marked
// "verbatim" where a text looks like a slip: do not mend those.
#pragma once
#include "TraceText.h"

namespace kqdev::text {

// Holds the device's trace texts as compile-time constants, grouped by area. Most of them pass
// through Lib or ReplyThread, which join a tag and a literal during compilation, so a KQTRACE call
// hands over a finished format and adds only the arguments. The conversions in a text are a
// contract with its callers: the number, order and types of the arguments must match them. A few
// texts carry no tag and are plain arrays.
constexpr char kTag[] = "[eKQAPI:eKQLPDEV] ";
// The provider reply thread's own tag. Verbatim: "kQPLPDEV".
constexpr char kReplyThreadTag[] = "[eKQAPI:kQPLPDEV] ";

// N is deduced from the array and counts its terminating zero, so a const char pointer does not
// fit. Lib("already started") gives "[eKQAPI:eKQLPDEV] already started": the blank between the two
// is the tag's last character, so a text needs none in front. The results initialise constexpr
// variables, so Tag has to stay usable in constant expressions.
template <size_t N>
constexpr auto Lib(const char (&text)[N]) {
    return kq::text::Tag(kTag, text);
}
// Joins like Lib, but with the other tag. Only the five texts on the KQPRECEIVE_THREAD and its
// handler use it; the rest of the provider caller's texts go through Lib, so a trace filtered on
// one tag shows only part of that area.
template <size_t N>
constexpr auto ReplyThread(const char (&text)[N]) {
    return kq::text::Tag(kReplyThreadTag, text);
}

// ---------------------------------------------------------------- service control (the export)
inline constexpr auto kStartIn = Lib("[KQSD_SERVICECONTROL] start(IN)");
inline constexpr auto kStartOut = Lib("[KQSD_SERVICECONTROL] start(OUT)");
inline constexpr auto kStartFailed = Lib("[KQSD_SERVICECONTROL] start failed");
inline constexpr auto kShutdownIn = Lib("[KQSD_SERVICECONTROL] shutdown(IN)");
inline constexpr auto kShutdownOut = Lib("[KQSD_SERVICECONTROL] shutdown(OUT)");
inline constexpr auto kGetServiceName = Lib("[KQSD_SERVICECONTROL] getServiceName ");  // verbatim: trailing blank
inline constexpr auto kReleaseIn = Lib("[KQSD_SERVICECONTROL] release [%s](IN)");
inline constexpr auto kReleaseOut = Lib("[KQSD_SERVICECONTROL] release [%s](OUT)");

// ---------------------------------------------------------------- device life
inline constexpr auto kAlreadyStarted = Lib("already started");
inline constexpr auto kCreateThreadFailed = Lib("create thread failed error:%d");
inline constexpr auto kProviderInitFailed = Lib("CallKQPLPT initialize failed");
inline constexpr auto kCreateCommunicatorFailed = Lib("Create communicator failed");
// Verbatim: "result%d" without a colon.
inline constexpr auto kShutdownWaitFailed = Lib("[SHUTDOWN] WaitForMultipleObjects failed. result%d error:%d");
// The time comes first, as an unsigned long (a DWORD fits %lu), then a zero-terminated name. With
// the two swapped, the number would be read as a pointer.
inline constexpr auto kQuitRefused = Lib("[SHUTDOWN] WM_QUIT refused for %lu ms: %s ends at its next message");

// ---------------------------------------------------------------- worker threads
inline constexpr auto kMainIn = Lib("[MAIN_THREAD] (IN)");
inline constexpr auto kMainOut = Lib("[MAIN_THREAD] (OUT)");
inline constexpr auto kMainCancel = Lib("[MAIN_THREAD] CANCEL command: %x [requestId:%d]");
inline constexpr auto kMainNotSupported = Lib("[MAIN_THREAD] command not support [type:%x]");  // verbatim
inline constexpr auto kResolveIn = Lib("[MAIN_THREAD] EKQCMD_RSLVNAME(IN) [requestId:%d]");
// Takes no argument, unlike its IN text, so the request id has to be read from the IN line. The
// OUT texts of the other commands are built the same way.
inline constexpr auto kResolveOut = Lib("[MAIN_THREAD] EKQCMD_RSLVNAME(OUT)");
inline constexpr auto kDeviceIdIn = Lib("[MAIN_THREAD] EKQCMD_DEVICEID(IN) [requestId:%d]");
inline constexpr auto kDeviceIdOut = Lib("[MAIN_THREAD] EKQCMD_DEVICEID(OUT)");
inline constexpr auto kChannelInfoIn = Lib("[MAIN_THREAD] EKQCMD_CHANNELINFO(IN) [requestId:%d]");
inline constexpr auto kChannelInfoOut = Lib("[MAIN_THREAD] EKQCMD_CHANNELINFO(OUT)");
inline constexpr auto kStatusIn = Lib("[MAIN_THREAD] EKQCMD_STATUS(IN) [requestId:%d]");
inline constexpr auto kStatusOut = Lib("[MAIN_THREAD] EKQCMD_STATUS(OUT)");
inline constexpr auto kSendIn = Lib("[MAIN_THREAD] EKQCMD_SEND(IN) [requestId:%d]");
inline constexpr auto kSendOut = Lib("[MAIN_THREAD] EKQCMD_SEND(OUT)");
inline constexpr auto kReceiveIn = Lib("[RECEIVE_THREAD] (IN)");
inline constexpr auto kReceiveOut = Lib("[RECEIVE_THREAD] (OUT)");
// KQPReturn is printed in signed decimal but rCode in hex, so a 32-bit -6 reads "-6" in the first
// and "fffffffa" in the second.
inline constexpr auto kReplyIn = Lib("[RECEIVE_THREAD] (IN) [requestId:%d, KQPReturn:%d, rCode:%x]");
inline constexpr auto kReplyOut = Lib("[RECEIVE_THREAD] (OUT) [requestId:%d, KQPReturn:%d, rCode:%x]");
inline constexpr auto kForeignQuit = Lib("WM_QUIT not sent by the device ignored");
inline constexpr auto kUnknownRecord = Lib("unknown record %x ignored");
inline constexpr auto kRecordsReclaimed = Lib("%s ended with %u records not taken: freed");
inline constexpr auto kReplyDuplicateDropped =
    Lib("[RECEIVE_THREAD] second reply to a send in progress dropped [requestId:%d]");

// ---------------------------------------------------------------- command handlers
inline constexpr auto kResolveDataNotEnough = Lib("[RESOLVE] Data Not Enough");
inline constexpr auto kResolveInvalidData = Lib("[RESOLVE] Invalid Request Data [%s]");
inline constexpr auto kResolveNotFound = Lib("[RESOLVE] Printer Not Found:%s");
inline constexpr auto kResolveFound = Lib("[RESOLVE] Printer Found:%s");
inline constexpr auto kExtractInvalid = Lib("[EXTRACT_PRINTER_NAME] Invalid Printer Name:%s");
// The reason is an argument and not part of the format, so a percent sign inside it is printed as
// it is instead of being taken for a conversion.
inline constexpr auto kExtractWhy = Lib("[EXTRACT_PRINTER_NAME] %s");

inline constexpr auto kDeviceIdInvalidData = Lib("[DEVICEID] Invalid Request Data [%s]");
inline constexpr auto kDeviceIdName = Lib("[DEVICEID] printerName: %s");
inline constexpr auto kDeviceIdNoAddress = Lib("[DEVICEID] GetpAddress Failed [requestId:%d]");
inline constexpr auto kDeviceIdRefused = Lib("[DEVICEID] KQPERROR [Code:%d, RequestId:%d]");

// Verbatim: the area is CHANNEL_INFO on entry and CHANNELINFO after.
inline constexpr auto kChannelInfoInvalidData = Lib("[CHANNEL_INFO] Invalid Request Data [%s]");
inline constexpr auto kChannelInfoName = Lib("[CHANNEL_INFO] printerName: %s");
inline constexpr auto kChannelInfoRefused = Lib("[CHANNELINFO] KQPERROR [Code:%d, RequestId:%d]");
inline constexpr auto kChannelInfoEntry = Lib("[CHANNELINFO] success [Channel:%x,Mode:%x]");

inline constexpr auto kStatusDataNotEnough = Lib("[STATUS] Data Not Enough");
inline constexpr auto kStatusInvalidData = Lib("[STATUS] Invalid Request Data [%s]");
inline constexpr auto kStatusName = Lib("[STATUS] printerName: %s");
inline constexpr auto kStatusNoAddress = Lib("[STATUS] GetpAddress Failed [requestId:%d]");
inline constexpr auto kStatusRefused = Lib("[STATUS] KQPERROR [Code,:%d RequestId:%d]");  // verbatim: "Code,:"

inline constexpr auto kSendDataNotEnough = Lib("[SEND] Data Not Enough");
inline constexpr auto kSendInvalidData = Lib("[SEND] Invalid Request Data [%s]");
inline constexpr auto kSendName = Lib("[SEND] printerName: %s");
inline constexpr auto kSendNoAddress = Lib("[SEND] doGetpAddress Failed [requestId:%d]");
inline constexpr auto kSendAccepted = Lib("[SEND] success [Code:%d, RequestId:%d]");
inline constexpr auto kSendRefused = Lib("[SEND] KQPERROR [Code:%d, RequestId:%d]");

inline constexpr auto kAddressCached = Lib("[GET_PADDRESS] get [address:%s]");
// Verbatim: "GetConnect Info".
inline constexpr auto kAddressNoConnectInfo = Lib("[GET_PADDRESS] GetConnect Info ERROR [code:%d, requestId:%d]");
// Verbatim: the blank before the closing bracket.
inline constexpr auto kConnectInfoOk = Lib("[GETCONNECTINFO] success [Code:%d, RequestId:%d ]");
inline constexpr auto kConnectInfoRefused = Lib("[GETCONNECTINFO] KQPERROR [Code:%d, RequestId:%d ]");

// ---------------------------------------------------------------- endpoint (LocalCom)
// Verbatim: Init's failure has no tag, start's own line after it has.
constexpr char kInitFailed[] = "Create communicator failed";
// Written when Classify finds no usable sender, such as the device's own mailbox name or an empty
// one. OnRequest stops there, before a record or a destination entry exists, so nothing has to be
// undone.
inline constexpr auto kRequestUnanswerable =
    Lib("[HANDLER] request refused, no answer possible [srcName:%s, packetId:%d]");
// Covers more than a failed allocation: TakeData also returns false for a dataLength above
// INT_MAX. The sender gets no answer in these cases, and no destination entry has been made yet.
inline constexpr auto kRequestNoMemory = Lib("[HANDLER] no memory for the request [srcName:%s, packetId:%d]");
// Written when m_destinations.Add fails. The answer then cannot go through ResponseToModule, which
// looks the route up by id, so OnRequest sends it directly to srcName with the packetId still at
// hand.
inline constexpr auto kRequestNotRecorded = Lib("[HANDLER] request not recorded, refused [srcName:%s, packetId:%d]");
// Written only after a post that went through in the end: with three refusals it reads "refused 3
// times, then posted". A post accepted at once leaves just the kRequestReceived line.
inline constexpr auto kRequestPostRefused =
    Lib("[HANDLER] PostThreadMessage refused %d times, then posted [packetId:%d]");
// The name filled in is srcName, the sender, which is also where the answer will go. The line is
// written after the post, when the record belongs to MAIN_THREAD, so its arguments come from
// locals and not from the request.
inline constexpr auto kRequestReceived = Lib("[HANDLER] Received [destName:%s, packetId:%d]");
// The two numbers are packetId and requestId, in that order, not a system error code. The record
// is still owned by OnRequest here; it is freed on return and its destination entry deleted, and
// no answer is sent.
inline constexpr auto kRequestPostFailed = Lib("[HANDLER] PostThreadMessage ERROR %d %d");
// For a request too short to hold a command word, for example three bytes. SendRefusal answers it,
// the destination entry is deleted, and the record never reaches MAIN_THREAD.
inline constexpr auto kRequestNoData = Lib("[HANDLER] NO DATA %s, %d");
inline constexpr auto kSendSuccess = Lib("[HANDLER] Send success [destName:%s, packetId:%d]");
// Reports the delivery result that the communicator passes to Handler, for any status other than
// DELIVERY_OK. The line is all that happens: Handler neither sends again nor touches the
// destination entries. A null destName is printed as an empty name.
inline constexpr auto kSendFailed = Lib("[HANDLER] Send failed [destName:%s, packetId:%d]");
// Written for a kind that is neither a received message nor a send result. A known kind with a
// null record returns without a line.
inline constexpr auto kHandlerUnknown = Lib("[HANDLER] unknown command");

// Verbatim: the blanks inside the brackets, and their absence in "[length:%d ]".
inline constexpr auto kResponseNoDestination = Lib("[RESPONSE_TO_MODULE] can't find destination [ requestId:%d ]");
// returnCode is a signed 32-bit value shown in hex, so -1 reads "ffffffff". The command type comes
// from the destination entry, where OnRequest stored it, not from the caller.
inline constexpr auto kResponseCodes = Lib("[RESPONSE_TO_MODULE] send [ returnCode:%x, commandType:%x ]");
// Ties the two numberings together: requestId is the device's own key for the entry, packetId the
// number the sender gave its message. The answer goes out under the packetId.
inline constexpr auto kResponseRoute =
    Lib("[RESPONSE_TO_MODULE] send [ requestId:%d, destination:%s, packetId:%d ]");
// ModuleAnswerPath holds this as RowText<uint32_t>, so it must keep exactly one conversion.
// Deliver drops the answer, deletes the entry even if the caller asked to keep it, and returns
// KQ_DONE.
inline constexpr auto kResponseReleased = Lib("[RESPONSE_TO_MODULE] this request is released [requestId:%d]");
// The one argument, an unsigned in RowText, is the whole body size with its header, not the length
// of the result alone. Deliver then returns KQ_FAILED, and the entry stays only if keepDestination
// is set.
inline constexpr auto kResponseNoMemory = Lib("[RESPONSE_TO_MODULE] no memory for [length:%d ]");
// Written while the body is filled, for a returnCode of zero or more. The send comes afterwards,
// so this line does not show delivery; kSendSuccess or kSendFailed does.
inline constexpr auto kResponseLength = Lib("[RESPONSE_TO_MODULE] send [length:%d ]");
// Stands for a negative returnCode, not for a send that failed: the body with that code is still
// sent to the module.
inline constexpr auto kResponseError = Lib("[RESPONSE_TO_MODULE] send error ");  // verbatim: trailing blank

// The arguments are sendId first and requestId second, the reverse of NotificationToModule's
// parameters. The entry is missing, for instance, when the response before it was sent without
// keepDestination, which deletes it.
inline constexpr auto kNotificationNoDestination =
    Lib("[NOTIFICATION_TO_MODULE] can't find destination [ sendId:%d, requestId:%d ]");
inline constexpr auto kNotificationCodes = Lib("[NOTIFICATION_TO_MODULE] send [ requestId:%d, returnCode:%x ]");
inline constexpr auto kNotificationIds = Lib("[NOTIFICATION_TO_MODULE] send [ sendId:%d, commandType:%x ]");
inline constexpr auto kNotificationRoute = Lib("[NOTIFICATION_TO_MODULE] send [ destination:%s, packetId:%d ]");
// Needs the same single uint32_t conversion as kResponseReleased, since Deliver traces both
// through one field.
inline constexpr auto kNotificationReleased =
    Lib("[NOTIFICATION_TO_MODULE] this request is released [requestId:%d]");
inline constexpr auto kNotificationNoMemory = Lib("[NOTIFICATION_TO_MODULE] no memory for [ length:%d ]");
inline constexpr auto kNotificationLength = Lib("[NOTIFICATION_TO_MODULE] send [ length:%d ]");
// Chosen when the notification carries no result bytes, whatever the sign of the code; a response
// picks its line by returnCode instead.
inline constexpr auto kNotificationError = Lib("[NOTIFICATION_TO_MODULE] send error [code:%x]");

// ---------------------------------------------------------------- provider caller (CCallKQPLPT)
inline constexpr auto kProviderInvalid = Lib("[CCallKQPLPT] Load, ERROR: invalid ProviderInfo");
inline constexpr auto kProviderNotLoaded = Lib("[CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP");
inline constexpr auto kReplyThreadNotStarted = Lib("[CCallKQPLPT] Initialize, ERROR: reply thread not started");
inline constexpr auto kReplyThreadHandlerIn = ReplyThread("[KQPRECEIVE_THREAD_HANDLER] (IN)");
inline constexpr auto kReplyThreadIn = ReplyThread("[KQPRECEIVE_THREAD] (IN)");
inline constexpr auto kReplyThreadOut = ReplyThread("[KQPRECEIVE_THREAD] (OUT)");
inline constexpr auto kReceiveCallIn = ReplyThread("[KQPRECEIVE_THREAD] KQPReceive(IN)");
inline constexpr auto kReceiveCallOut = ReplyThread("[KQPRECEIVE_THREAD] KQPReceive(OUT)");
inline constexpr auto kReplyDroppedAtShutdown = Lib("[CCallKQPLPT] reply dropped at shutdown [requestId:%d]");
inline constexpr auto kReplyPostRefused =
    Lib("[CCallKQPLPT] PostThreadMessage refused %d times, then posted [requestId:%d]");
inline constexpr auto kReceiveNoRecord = Lib("[CCallKQPLPT] Receive ERROR queue is NULL [requestId:%d]");
inline constexpr auto kReceiveAnsweredDropped =
    Lib("[CCallKQPLPT] Receive reply to an answered request dropped [requestId:%d]");
inline constexpr auto kReceiveStrayCancel = Lib("[CCallKQPLPT] Receive ERROR -6 without a cancel [requestId:%d]");
// The size precedes the id, and %lu wants an unsigned long, which has 32 bits on 64-bit Windows
// too. A size_t has to be converted before it is passed.
inline constexpr auto kReceiveTooLarge = Lib("[CCallKQPLPT] Receive ERROR reply too large %lu [requestId:%d]");
inline constexpr auto kReceiveNoMemory = Lib("[CCallKQPLPT] Receive ERROR no memory for %lu [requestId:%d]");
inline constexpr auto kReceiveDiscarded =
    Lib("[CCallKQPLPT] Receive ERROR reply too large %lu, discarded [requestId:%d]");
inline constexpr auto kReceiveNotWaiting =
    Lib("[CCallKQPLPT] Receive ERROR %d for a request nobody waits for, dropped [requestId:%d]");
inline constexpr auto kReceiveLinesHeld =
    Lib("[CCallKQPLPT] the provider keeps answering wrongly: %u lines of it not traced");
inline constexpr auto kConnectInfoNoRecord = Lib("[CCallKQPLPT] GetConnectInfo ERROR queue is NULL [requestId:%d]");
inline constexpr auto kConnectInfoNotLoaded =
    Lib("[CCallKQPLPT] GetConnectInfo ERROR provider not loaded [requestId:%d]");
inline constexpr auto kConnectInfoNoMemory = Lib("[CCallKQPLPT] GetConnectInfo ERROR no memory [requestId:%d]");
inline constexpr auto kDeviceIdNoRecord = Lib("[CCallKQPLPT] DeviceIDRequest ERROR queue is NULL [requestId:%d]");
inline constexpr auto kDeviceIdNotLoaded =
    Lib("[CCallKQPLPT] DeviceIDRequest ERROR provider not loaded [requestId:%d]");
inline constexpr auto kStatusNoRecord = Lib("[CCallKQPLPT] StatusRequest ERROR queue is NULL [requestId:%d]");
inline constexpr auto kStatusNotLoaded = Lib("[CCallKQPLPT] StatusRequest ERROR provider not loaded [requestId:%d]");
inline constexpr auto kSendNoRecord = Lib("[CCallKQPLPT] Send ERROR queue is NULL [requestId:%d]");
inline constexpr auto kSendNotLoaded = Lib("[CCallKQPLPT] Send ERROR provider not loaded [requestId:%d]");
inline constexpr auto kReceiveCancel = Lib("[CCallKQPLPT] Receive cancel ");  // verbatim: trailing blank
// Verbatim: "CAallKQPLPT", and no blank after "failed.".
inline constexpr auto kReplyThreadWaitFailed =
    Lib("[CAallKQPLPT] Shutdown, WaitForSingleObject failed.result:%d error:%d");

// ---------------------------------------------------------------- provider setting
inline constexpr auto kRegKeyNotOpen = Lib("error: RegKey not open");
// One text serves three causes, so the line alone does not tell which of them applied.
inline constexpr auto kPathMissing = Lib("error: Path value missing, not a text or too long");
inline constexpr auto kPathTooLongExpanded = Lib("error: Path [%s] too long once expanded");
inline constexpr auto kPathUnusable =
    Lib("error: Path [%s] is neither absolute nor below the library folder, or too long");

// ---------------------------------------------------------------- printer search
inline constexpr auto kPrinterInfoNoData = Lib("GetPrinterName: PrinterInfo has No Data");
inline constexpr auto kRegisteredPrinter = Lib("Registered Printer %s");

// ---------------------------------------------------------------- send-id registry and address cache
// Verbatim: these two areas write no library tag.
constexpr char kSendIdsNoList[] = "[CRegistSendId] can't create dataList";
// constexpr without inline gives these arrays internal linkage, so each source file that includes
// the header has its own copy; the inline texts are shared by the whole library. Compare them by
// content, not by address.
constexpr char kSendIdsNoLock[] = "[CRegistSendId] can't get Mutex";
constexpr char kSendIdsNoMemory[] = "[CRegistSendId] no memory for an entry";
constexpr char kAddressesNoLock[] = "[CpAddressOfPrinterName] can't get Mutex";
constexpr char kAddressesTooLong[] = "[CpAddressOfPrinterName] too long name or address, not stored";

}  // namespace kqdev::text

