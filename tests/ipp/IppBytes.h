// Builds IPP responses and HTTP answers byte by byte for the tests, so that
// both well-formed and broken printers can be played.
#pragma once
#include <cstdint>
#include <string>

namespace kqtest {

// Appends fields in call order to one buffer, starting with the 8-byte header, and checks neither
// tags nor order, so malformed responses can be built too.
class IppBytes {
public:
    IppBytes(uint16_t status, uint32_t requestId, uint8_t major = 1, uint8_t minor = 1) {
        m_b += static_cast<char>(major);
        m_b += static_cast<char>(minor);
        U16(status);
        U32(requestId);
    }
    IppBytes& Group(uint8_t tag) {
        m_b += static_cast<char>(tag);
        return *this;
    }
    // Tag, two-byte name length, name, two-byte value length, value. Name "copies" with Be32(2)
    // gives lengths 00 06 and 00 04. Lengths above 65535 lose their high bits.
    IppBytes& Attr(uint8_t tag, const std::string& name, const std::string& value) {
        m_b += static_cast<char>(tag);
        U16(name.size());
        m_b += name;
        U16(value.size());
        m_b += value;
        return *this;
    }
    // An empty name marks a further value of the preceding attribute, so this must follow an Attr
    // or Int call.
    IppBytes& Value(uint8_t tag, const std::string& value) { return Attr(tag, "", value); }
    IppBytes& Int(uint8_t tag, const std::string& name, int32_t v) { return Attr(tag, name, Be32(v)); }
    IppBytes& IntValue(uint8_t tag, int32_t v) { return Attr(tag, "", Be32(v)); }
    IppBytes& Raw(const std::string& bytes) {
        m_b += bytes;
        return *this;
    }
    // Returns a copy with the end-of-attributes tag; the buffer itself stays open for more.
    std::string End() const { return m_b + '\x03'; }
    const std::string& SoFar() const { return m_b; }

    static std::string Be32(int32_t v) {
        // Shifting the unsigned form gives two's complement bytes, high byte first: -2 becomes FF
        // FF FF FE.
        uint32_t u = static_cast<uint32_t>(v);
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(u >> shift);
        return s;
    }

private:
    void U16(size_t v) {
        m_b += static_cast<char>(v >> 8);
        m_b += static_cast<char>(v);
    }
    void U32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) m_b += static_cast<char>(v >> shift);
    }
    std::string m_b;
};

// An HTTP answer; close: it says the printer closes the connection after it.
inline std::string HttpAnswer(const std::string& body, const std::string& status = "200 OK", bool close = true) {
    // The length counts bytes of the body, including zero bytes.
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/ipp\r\n" + (close ? "Connection: close\r\n" : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kqtest
