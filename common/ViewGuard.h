// Reads and writes through a view of another process's section that survive
// the section's backing going away. A section backed by a file can lose its
// pages under the view (the file truncated, a network share or removable
// disk gone): touching them raises an in-page error, or under Wine an access
// violation, which would end the process. Inside Guarded, such a fault on
// the guarded range ends the work at once and Guarded returns false.
//
// The work must own nothing that the early end would leak or leave held: no
// locks taken, no memory allocated, no objects with destructors. It may call
// functions that are done before its next access to the view (a trace, an
// event set).
#pragma once
#include <cstddef>

namespace kq::guard {

// Runs work(context); false when it touched [base, base + size) and faulted.
bool Call(const void* base, size_t size, void (*work)(void*), void* context);

template <class F>
bool Guarded(const void* base, size_t size, F&& work) {
    return Call(base, size, [](void* c) { (*static_cast<F*>(c))(); }, &work);
}

}  // namespace kq::guard
