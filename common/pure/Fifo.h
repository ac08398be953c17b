// First-in-first-out list of records whose nodes come from nothrow
// allocation, so a full heap is a result code and not an exception.
#pragma once
#include <new>
#include <utility>

#include "KqAssert.h"

template <class T>
class CFifo {
public:
    CFifo() = default;
    ~CFifo() { Clear(); }
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;

    bool Push(const T& value) { return Link(new (std::nothrow) Node{value, nullptr}); }
    // A record that owns what it holds moves in; when there is no memory it
    // stays with the caller.
    bool Push(T&& value) {
        Node* n = new (std::nothrow) Node{T(), nullptr};
        if (n) n->value = std::move(value);
        return Link(n);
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
    // Drops the nodes; what plain records point to is the owner's to release first.
    void Clear() {
        while (m_first) PopFront();
    }
    bool Empty() const { return m_first == nullptr; }
    unsigned Count() const { return m_count; }

private:
    struct Node;
    bool Link(Node* n) {
        if (!n) return false;
        if (m_last)
            m_last->next = n;
        else
            m_first = n;
        m_last = n;
        ++m_count;
        return true;
    }
    struct Node {
        T value;
        Node* next;
    };
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    unsigned m_count = 0;
};
