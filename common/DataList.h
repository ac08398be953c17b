// Mutex-guarded doubly linked list with a walk cursor. The owner takes the
// lock around every walk; the list owns its elements.
#pragma once
#include <windows.h>

#include <new>

template <class T>
class CDataList {
public:
    CDataList() { m_mutex = CreateMutexA(nullptr, FALSE, nullptr); }
    ~CDataList() {
        Clear();
        if (m_mutex) CloseHandle(m_mutex);
    }
    CDataList(const CDataList&) = delete;
    CDataList& operator=(const CDataList&) = delete;

    // WaitForSingleObject's result; a null mutex makes every wait fail.
    DWORD Wait(DWORD milliseconds) const {
        return m_mutex ? WaitForSingleObject(m_mutex, milliseconds) : WAIT_FAILED;
    }
    void Unlock() const {
        if (m_mutex) ReleaseMutex(m_mutex);
    }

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
            m_count = 0;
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
        if (m_count) --m_count;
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
    bool HasMutex() const { return m_mutex != nullptr; }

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
    HANDLE m_mutex = nullptr;
    unsigned m_count = 0;
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    Node* m_cursor = nullptr;
};
