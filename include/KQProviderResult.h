// What a port provider's calls return, apart from the interface itself: the
// Win32-free code (the IPP codec, built natively for fuzzing) needs the
// values but not the calling convention or the 32-bit layout.
#pragma once

// Provider results.
#define KQP_OK 0                     // KQPGetProviderInfo: the record is stored
#define KQP_E_BUFFER_TOO_SMALL (-5)  // KQPReceive: size holds the bytes needed
#define KQP_E_CANCELLED (-6)         // KQPReceive after ReceiveCancel
