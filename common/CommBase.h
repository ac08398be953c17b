// Common base of the receiver, the sender and the communicator.
#pragma once

class CCommBase {
public:
    CCommBase() = default;
    virtual ~CCommBase() { m_flag = false; }
    virtual void ClearFlag() { m_flag = false; }
    virtual void Nothing() {}

protected:
    bool m_flag = false;
};
