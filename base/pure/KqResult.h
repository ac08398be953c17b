// Success or failure of an operation of the device's classes (and of the
// destination table they share with other framework libraries): 1 done,
// 0 not. Questions answer with bool; only outcomes use this.
#pragma once

enum KqResult : int {
    KQ_FAILED = 0,
    KQ_DONE = 1,
};

constexpr KqResult KqResultOf(bool done) { return done ? KQ_DONE : KQ_FAILED; }
