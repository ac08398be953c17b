// KQPLPTSim.dll: a simulated LPT port provider for tests. Besides the
// provider entry KQPGetProviderInfo it exports KQSimControl, which scripts the
// simulation's next results and reports what was called.
//
// Printers come from the configuration file named by the environment variable
// KQSIM_CONFIG, else by the HKLM value "Config" (REG_SZ, or REG_EXPAND_SZ)
// beside the provider's "Path" (key SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT);
// the file is TOML, described in SimConfig.h. Without either: "LPT Printer A"
// on LPT1 and "LPT Printer B" on LPT2. A named file that cannot be read or
// parsed stops the provider: KQPGetProviderInfo returns -1, and the reason,
// with the file and line, goes to the trace (when eKQUtil.dll is loaded), to
// OutputDebugString and to standard error; the command "config" tells it too.
//
// Behaviour of the provider operations:
//   GetConnectInfo  KQP_CONNECT_PREFIX stripped (any case), name matched without
//                   case; writes the address, terminated, and the channels;
//                   returns the channel count, -1 for an unknown printer.
//   DeviceIDRequest, StatusRequest, Send
//                   the address is matched without case; -1 when unknown, else
//                   0 and a reply is queued under the request id: the device id
//                   bytes, the status bytes, or for Send the accepted byte count
//                   as a 32-bit little-endian word (all bytes are accepted); its
//                   result is the number of reply bytes.
//   KQPReceive      blocks until a queued reply is ready (delayed ones wait
//                   their time; ready ones are taken in order). A reply larger
//                   than the offered size gives -5 and the size needed and stays
//                   queued. After ReceiveCancel the pending call, or the next
//                   one, returns -6 with id 0. Null requestId or size: -4.
// All operations and KQSimControl may be called from any threads at once.
//
// Command language (words separated by blanks; <printer> is the rest of the
// line, matched without case, with or without KQP_CONNECT_PREFIX). Codes and sizes are
// decimal, -decimal or 0x hex; bytes are two-digit hex. Each "next" script is
// used by the next call of that operation, in the order given.
//   ping                              -> ok
//   reset                             configuration read again; queue, scripts,
//                                     counters and pending cancels cleared -> ok
//   config                            -> "default", "file <path>" or
//                                        "error <path>:<line>: <why>" (no
//                                        printers then)
//   count <op> [<printer>]            -> calls so far, overall or for one
//                                        printer; <op>: connect deviceid status
//                                        send receive cancel (the last two
//                                        overall only; receive counts results
//                                        returned, -5 and -6 included)
//   queue                             -> replies waiting
//   next connect refuse <code>        GetConnectInfo returns <code>, writes nothing
//   next connect delay <ms>           GetConnectInfo stalls first
//   next connect unterminated         fills the address buffer without terminator
//   next <req> refuse <code>          <req>: deviceid status send; the call
//                                     returns <code>, nothing is queued
//   next <req> fail <code>            accepted; the reply carries result <code>
//                                     and no bytes
//   next <req> delay <ms>             accepted; the reply is ready after <ms>
//   next <req> reply <hex bytes...>   accepted; the reply carries these bytes
//   next <req> size <n>               accepted; the reply carries n bytes 00 01 02 ...
//   next <req> drop                   accepted; no reply ever comes
//   next <req> stall <ms>             accepted, reply ready at once, but the
//                                     call returns only after <ms>
//   next <req> huge <n>               accepted; the reply carries n bytes
//                                     00 01 02 ..., made only when fetched, and
//                                     stays queued (-5 each time) until a call
//                                     offers room for all of them
//   next <req> refuseandreply <code> <ms>
//                                     a faulty provider: a reply is queued at
//                                     once, yet the call returns <code> after <ms>
//   push <id> <result> [hex <bytes...> | size <n> | claim <n> | huge <n>] [after <ms>]
//                                     queues a reply directly (any id, any
//                                     result); claim: one -5 asking for <n>
//                                     bytes, then the reply is gone; huge: as
//                                     in "next <req> huge"
//   flood claim <n> | flood huge <n> | flood off
//                                     a flooding provider: whenever no reply is
//                                     ready, one more is made up under a new id
//                                     (0xF1000000 on), claiming <n> bytes once
//                                     or carrying <n> bytes as "huge" does;
//                                     replies queued otherwise come first -> ok
//   forget <id>                       removes the replies queued under <id> -> ok
//   cancel                            same as ReceiveCancel -> ok
//   lastsend <printer>                -> "<parameter> <length> <hex of up to 256 bytes>"
//   laststatus <printer>              -> "<parameter>"
//   set addresssize|channelcapacity|entryresult <n>
//                                     provider values taken by the next
//                                     KQPGetProviderInfo (entryresult non-zero:
//                                     the entry fails with it) -> ok
//   printer <address> <name>          adds a printer (no device id, channels
//                                     or status) -> ok
//   printers                          -> "name=address; ..."
// Unknown or malformed commands reply "error: <why>".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs one command; the reply text, terminated, goes into reply (cut to
// replySize). Returns 0 when done, -1 when the command was refused (the reply
// says why), -2 when reply was too small for the whole text, -3 for a null
// command.
int __stdcall KQSimControl(const char* command, char* reply, unsigned replySize);
typedef int(__stdcall* KQSim_Control)(const char* command, char* reply, unsigned replySize);

#define KQSIM_CONTROL_NAME "KQSimControl"
#define KQSIM_DLL_NAME "KQPLPTSim.dll"
#define KQSIM_ENV_CONFIG "KQSIM_CONFIG"
#define KQSIM_REG_CONFIG "Config"

#ifdef __cplusplus
}
#endif
