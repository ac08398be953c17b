// What creating or opening a kernel object came to: the one result of the
// object wrappers (mutex, event, shared memory).
#pragma once

enum ObjectResult : int {
    OBJECT_READY = 0,    // created anew, or opened
    OBJECT_EXISTED = 1,  // Create only: the name existed; the handle refers to that object
    OBJECT_NONE = 2,     // no object: creating or opening it failed
    OBJECT_NO_VIEW = 3,  // shared memory only: the object is there but its view could not be mapped
};
