// Mutex-guarded doubly linked list with a walk cursor. The owner takes the
// lock around every walk; the list owns its elements.
#pragma once
#include <windows.h>

#include "KqAssert.h"

#include <chrono>
#include <mutex>
#include <new>

template <class T>
class CListLock;

template <class T>
class CDataList {
public:
    CDataList() = default;
    ~CDataList() { Clear(); }
    CDataList(const CDataList&) = delete;
    CDataList& operator=(const CDataList&) = delete;

    // WAIT_OBJECT_0 when the lock was had within the time, else WAIT_TIMEOUT.
    DWORD Wait(DWORD milliseconds) const {
        bool had = milliseconds == INFINITE ? (m_mutex.lock(), true)
                                            : m_mutex.try_lock_for(std::chrono::milliseconds(milliseconds));
        return had ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    void Unlock() const { m_mutex.unlock(); }
    // Wait and Unlock as one holder, which tells whether the lock was had.
    [[nodiscard]] CListLock<T> Lock(DWORD milliseconds) { return CListLock<T>(this, milliseconds); }

    // Takes ownership of element on success; false when no node could be had.
    bool Append(T* element) {
        Node* n = new (std::nothrow) Node{element, nullptr, m_last};
        if (!n) return false;
        if (!m_first) {
            m_first = m_last = m_cursor = n;
        } else {
            m_last->next = n;
            m_last = n;
        }
        ++m_count;
        return true;
    }

    // Walk: First() puts the cursor on the oldest element, Next() moves it on;
    // both give the element under the cursor or null at the end.
    T* First() {
        m_cursor = m_count ? m_first : nullptr;
        return m_cursor ? m_cursor->element : nullptr;
    }
    T* Next() {
        if (m_cursor) m_cursor = (m_cursor == m_last) ? nullptr : m_cursor->next;
        return m_cursor ? m_cursor->element : nullptr;
    }
    T* Current() const { return m_cursor ? m_cursor->element : nullptr; }

    // Frees the element under the cursor; the cursor moves as the walk expects
    // (to the new first, the new last, or the next node).
    void UnlinkCursor() {
        Node* n = m_cursor;
        if (!n) return;
        if (n == m_first && n->next) {
            m_first = n->next;
            m_first->prev = nullptr;
            m_cursor = m_first;
        } else if (n == m_first) {
            m_first = m_last = m_cursor = nullptr;
        } else if (n == m_last) {
            m_last = n->prev;
            m_last->next = nullptr;
            m_cursor = m_last;
        } else {
            n->prev->next = n->next;
            n->next->prev = n->prev;
            m_cursor = n->next;
        }
        delete n->element;
        delete n;
        // A node was linked, so it was counted; a count that disagrees is a
        // broken list, not something to paper over.
        KQ_ASSERT(m_count > 0);
        --m_count;
        KQ_ASSERT((m_count == 0) == (m_first == nullptr));
    }

    void Clear() {
        Node* n = m_first;
        while (n) {
            Node* next = n->next;
            delete n->element;
            delete n;
            n = next;
        }
        m_first = m_last = m_cursor = nullptr;
        m_count = 0;
    }

    unsigned Count() const { return m_count; }
    bool HasMutex() const { return true; }

    // For tests: links agree with count, first and last in both directions.
    bool LinksConsistent() const {
        unsigned forward = 0;
        const Node* prev = nullptr;
        for (const Node* n = m_first; n; n = n->next) {
            if (n->prev != prev) return false;
            prev = n;
            if (++forward > m_count) return false;
        }
        if (prev != m_last || forward != m_count) return false;
        return m_count != 0 || (!m_first && !m_last && !m_cursor);
    }
    const T* Oldest() const { return m_first ? m_first->element : nullptr; }
    const T* Newest() const { return m_last ? m_last->element : nullptr; }

private:
    struct Node {
        T* element;
        Node* next;
        Node* prev;
    };
    // In-process, recursive and with a bounded wait like the kernel mutex it
    // stands for, but uncontended it costs no system call: every request
    // passes through these lists five times.
    mutable std::recursive_timed_mutex m_mutex;
    unsigned m_count = 0;
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    Node* m_cursor = nullptr;
};

// Holds a list's lock for one operation and gives it back when it goes;
// false when the lock was not had within the wait, or there is no list.
template <class T>
class [[nodiscard]] CListLock {
public:
    CListLock(CDataList<T>* list, DWORD waitMs)
        : m_list(list && list->Wait(waitMs) == WAIT_OBJECT_0 ? list : nullptr) {}
    ~CListLock() {
        if (m_list) m_list->Unlock();
    }
    CListLock(CListLock&& other) noexcept : m_list(other.m_list) { other.m_list = nullptr; }
    CListLock& operator=(CListLock&&) = delete;
    CListLock(const CListLock&) = delete;
    CListLock& operator=(const CListLock&) = delete;
    explicit operator bool() const { return m_list != nullptr; }

private:
    CDataList<T>* m_list;
};
