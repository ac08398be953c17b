// The HTTP/1.1 side of an IPP exchange: the head of a POST and an
// incremental, bounded reader of the response. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

// "POST <path> HTTP/1.1" with Host, Content-Type application/ipp and
// Content-Length; Connection: close unless the connection is to be kept.
std::string BuildPostHead(const std::string& hostHeader, const std::string& path, size_t contentLength,
                          bool keepAlive = false);
// RFC 2817: "OPTIONS *" asking the printer to switch this connection to TLS.
std::string BuildUpgradeHead(const std::string& hostHeader);

enum class HttpError {
    None,
    HeadTooLarge,    // status line and headers over kMaxHead
    BadStatusLine,
    BadHeader,       // malformed field, or a transfer coding other than chunked
    BadLength,       // Content-Length not a number, or two that differ
    BodyTooLarge,    // over the reader's limit
    BadChunk,
    Truncated,       // the peer closed before the end
    TooManyInterim,  // more 1xx answers than kMaxInterim
};

const char* HttpErrorText(HttpError e);

class ResponseReader {
public:
    static constexpr size_t kMaxHead = 16 * 1024;
    static constexpr size_t kMaxInterim = 4;

    explicit ResponseReader(size_t maxBody) : m_maxBody(maxBody) {}

    // Takes received bytes; bytes after a complete response are ignored.
    // True while more are wanted.
    bool Feed(const uint8_t* data, size_t size);
    // The peer closed the connection: ends a body that runs to the close.
    void Close();

    bool Done() const { return m_state == State::Done; }
    bool Failed() const { return m_state == State::Failed; }
    HttpError Error() const { return m_error; }
    int Status() const { return m_status; }
    const std::vector<uint8_t>& Body() const { return m_body; }
    // Whether any byte came at all: a kept connection the printer had
    // closed gives none.
    bool AnyBytes() const { return m_anyBytes; }
    // The connection may carry another request: a whole response, neither
    // side said close, its end was known without the close, and nothing
    // came after it. A 101 (switching protocols) ends the response too, but
    // leaves the connection to the new protocol.
    bool Reusable() const { return Done() && m_persistent && !m_toClose && !m_extra && m_status != 101; }
    // The Location of a redirect and the Upgrade of a 101 or 426, as sent
    // (empty when missing or longer than kMaxFieldValue).
    const std::string& Location() const { return m_location; }
    const std::string& Upgrade() const { return m_upgrade; }
    static constexpr size_t kMaxFieldValue = 1024;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };
    bool Fail(HttpError e);
    bool HeadLine(const std::string& line);
    bool Field(const std::string& line);
    bool EndOfHead();
    bool ChunkSizeLine(const std::string& line);
    void NoteField(const std::string& name, const std::string& value);
    enum class Line { Incomplete, Complete, TooLong };
    // Collects one line, without its CR LF, into m_line.
    Line TakeLine(const uint8_t*& p, const uint8_t* end, size_t limit);
    void AppendBody(const uint8_t*& p, const uint8_t* end, size_t limit);

    size_t m_maxBody;
    State m_state = State::Head;
    HttpError m_error = HttpError::None;
    std::string m_line;
    std::string m_field;  // the last header field, until the next line shows it is whole
    size_t m_headBytes = 0;
    bool m_statusSeen = false;
    int m_status = 0;
    size_t m_interim = 0;
    bool m_chunked = false;
    bool m_haveLength = false;
    uint64_t m_length = 0;
    uint64_t m_chunkLeft = 0;
    std::vector<uint8_t> m_body;
    bool m_anyBytes = false;
    bool m_persistent = false;  // HTTP/1.1, or keep-alive asked for in 1.0
    bool m_closeAsked = false;  // Connection: close, which wins over keep-alive
    bool m_toClose = false;     // the body ran to the close
    bool m_extra = false;       // bytes after the response
    std::string m_location;
    std::string m_upgrade;
};

}  // namespace kqipp
