// First-in-first-out list of plain records whose nodes come from nothrow
// allocation, so a full heap is a result code and not an exception.
#pragma once
#include <new>

#include "KqAssert.h"

template <class T>
class CFifo {
public:
    CFifo() = default;
    ~CFifo() { Clear(); }
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;

    bool Push(const T& value) {
        Node* n = new (std::nothrow) Node{value, nullptr};
        if (!n) return false;
        if (m_last)
            m_last->next = n;
        else
            m_first = n;
        m_last = n;
        ++m_count;
        return true;
    }
    T* Front() { return m_first ? &m_first->value : nullptr; }
    void PopFront() {
        Node* n = m_first;
        if (!n) return;
        m_first = n->next;
        if (!m_first) m_last = nullptr;
        delete n;
        KQ_ASSERT(m_count > 0);
        --m_count;
        KQ_ASSERT((m_count == 0) == (m_first == nullptr));
    }
    // Drops the nodes; what the records point to is the owner's to release first.
    void Clear() {
        while (m_first) PopFront();
    }
    bool Empty() const { return m_first == nullptr; }
    unsigned Count() const { return m_count; }

private:
    struct Node {
        T value;
        Node* next;
    };
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    unsigned m_count = 0;
};
