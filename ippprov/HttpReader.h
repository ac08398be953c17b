// The HTTP/1.1 side of an IPP exchange: the head of a POST and an
// incremental, bounded reader of the response. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

// "POST <path> HTTP/1.1" with Host, Content-Type application/ipp,
// Content-Length and Connection: close (one request per connection).
std::string BuildPostHead(const std::string& hostHeader, const std::string& path, size_t contentLength);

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

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };
    bool Fail(HttpError e);
    bool HeadLine(const std::string& line);
    bool Field(const std::string& line);
    bool EndOfHead();
    bool ChunkSizeLine(const std::string& line);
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
};

}  // namespace kqipp
