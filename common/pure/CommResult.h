// Results of the communicator layer: the communicator, its receiver and its
// sender, and what a handler of received records answers.
#pragma once
#include <cstdint>

enum CommResult : int {
    COMM_OK = 0,
    COMM_NAME_TOO_LONG = -95,  // a name of more than 31 characters
    COMM_NAME_IN_USE = -96,    // a communicator of this name already runs (its mailbox exists)
    COMM_CREATE_FAILED = -98,  // a mailbox, event or thread could not be made
    COMM_NO_MEMORY = -99,
};

// The outcome reported for every message that leaves the sender's queue.
enum DeliveryStatus : int32_t {
    DELIVERY_OK = 0,
    DELIVERY_NO_MAILBOX = 1,   // no communicator of that name runs
    DELIVERY_TOO_LONG = 2,     // longer than its mailbox can ever hold
    DELIVERY_CANNOT_OPEN = 3,  // its mailbox exists but its event or segment cannot be opened
    DELIVERY_OTHER = 4,        // also: refused because too much already waits for that destination
};

// The kinds a communicator's user handler is called with: a received
// message or the result of a send. Modules compare them with these numbers.
enum HandlerKind : int {
    KIND_RECEIVED = 0,     // ReceivedMessage
    KIND_SEND_RESULT = 1,  // SendResult
};

// A handler's answer for a received record: whether it took the buffer,
// which it then releases itself.
enum HandlerResult : int {
    HANDLER_LEFT_IT = 0,
    HANDLER_TOOK_IT = 1,
};
