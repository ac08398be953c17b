/*
 * Writes the heads of HTTP requests and reads a response piece by piece with a state machine. Feed
 * moves the bytes along: head lines go through HeadLine and Field, EndOfHead chooses how the body
 * is delimited, and chunked bodies cycle through size, data and end until a zero size leads to the
 * trailer. A line or chunk may be split anywhere between two calls, since m_line, m_field and the
 * counters outlive each call. Close must follow when the peer closes, as some bodies end only
 * there. Failures go through Fail and are final.
 */
#include "HttpReader.h"

#include "AsciiCase.h"

namespace kqipp {

namespace {

// Bounds a chunk's size line with its extensions, which are read but not used.
constexpr size_t kMaxChunkLine = 256;

using kq::EqualNoCase;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters allowed in a header name. Field stops at the first other one, which must then be
// the colon.
bool IsTokenChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (IsDigit(c)) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~': return true;
    default: return false;
    }
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Gives -1 for anything else, which ChunkSizeLine takes as the end of the number.
int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    c = kq::AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The host and path go in unchanged, so they must hold no CR or LF. The caller must send exactly
// contentLength bytes after the head, IPP request and document together.
std::string BuildPostHead(const std::string& hostHeader, const std::string& path, size_t contentLength,
                          bool keepAlive) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(contentLength) +
           (keepAlive ? "" : "\r\nConnection: close") + "\r\nUser-Agent: KQPIPP/1.0\r\n\r\n";
}

std::string BuildUpgradeHead(const std::string& hostHeader) {
    // The tokens CUPS sends, which the servers look for; the handshake
    // itself still takes nothing before TLS 1.2.
    return "OPTIONS * HTTP/1.1\r\nHost: " + hostHeader +
           "\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\nUser-Agent: KQPIPP/1.0\r\n\r\n";
}

const char* HttpErrorText(HttpError e) {
    switch (e) {
    case HttpError::None: return "none";
    case HttpError::HeadTooLarge: return "head too large";
    case HttpError::BadStatusLine: return "bad status line";
    case HttpError::BadHeader: return "bad header";
    case HttpError::BadLength: return "bad content length";
    case HttpError::BodyTooLarge: return "body too large";
    case HttpError::BadChunk: return "bad chunk";
    case HttpError::Truncated: return "truncated";
    case HttpError::TooManyInterim: return "too many interim responses";
    }
    return "?";
}

// Drops the part of the body already read, so a failed response does not pass for a short one. The
// result is false so that callers can return it directly.
bool ResponseReader::Fail(HttpError e) {
    m_state = State::Failed;
    m_error = e;
    m_body.clear();
    return false;
}

// Moves p past what it used. A bare LF also ends a line, and a CR is dropped only right before the
// LF, so until then it counts towards limit. On Incomplete the part read stays in m_line for the
// next call; after Complete the caller must empty it.
ResponseReader::Line ResponseReader::TakeLine(const uint8_t*& p, const uint8_t* end, size_t limit) {
    while (p < end) {
        char c = static_cast<char>(*p++);
        if (c == '\n') {
            if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
            return Line::Complete;
        }
        if (m_line.size() >= limit) return Line::TooLong;
        m_line.push_back(c);
    }
    return Line::Incomplete;
}

bool ResponseReader::HeadLine(const std::string& line) {
    if (!m_statusSeen) {
        // HTTP/d.d SP ddd [SP reason]
        if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0 || !IsDigit(line[5]) || line[6] != '.' ||
            !IsDigit(line[7]) || line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
            (line.size() > 12 && line[12] != ' '))
            return Fail(HttpError::BadStatusLine);
        m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        // "HTTP/1.1 099" has the right shape but gives 99, which is no status class.
        if (m_status < 100) return Fail(HttpError::BadStatusLine);
        m_statusSeen = true;
        // The default before any Connection field: 1.1 and later stay open, 1.0 does not.
        m_persistent = line[5] > '1' || (line[5] == '1' && line[7] >= '1');
        // An interim answer's fields must not show up as those of the final response.
        m_location.clear();
        m_upgrade.clear();
        return true;
    }
    // A line that starts with a blank continues the field before it (obs-fold):
    // the fold counts as one space (RFC 7230 3.2.4). Fields are therefore
    // read once the next line shows they are whole.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // No field is pending only right after the status line, where there is nothing to
        // continue.
        if (m_field.empty()) return Fail(HttpError::BadHeader);
        m_field.push_back(' ');
        m_field += Trim(line);
        return true;
    }
    // The next line has shown the pending field to be whole. The blank line that ends the head
    // also gets here, so the last field is read before EndOfHead relies on it.
    if (!m_field.empty()) {
        std::string field;
        field.swap(m_field);
        if (!Field(field)) return false;
    }
    if (line.empty()) return EndOfHead();
    m_field = line;
    return true;
}

bool ResponseReader::Field(const std::string& line) {
    size_t colon = 0;
    while (colon < line.size() && IsTokenChar(line[colon])) ++colon;
    // No name, or blanks before the colon.
    if (colon == 0 || colon >= line.size() || line[colon] != ':') return Fail(HttpError::BadHeader);
    std::string name = line.substr(0, colon);
    std::string value = Trim(line.substr(colon + 1));
    if (EqualNoCase(name, "content-length")) {
        // Eighteen digits stay below 10^18, so n cannot overflow 64 bits.
        if (value.empty() || value.size() > 18) return Fail(HttpError::BadLength);
        uint64_t n = 0;
        for (char c : value) {
            if (!IsDigit(c)) return Fail(HttpError::BadLength);
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        // A repeated field with the same number passes; two different ones would leave the end of
        // the body in doubt.
        if (m_haveLength && n != m_length) return Fail(HttpError::BadLength);
        m_haveLength = true;
        m_length = n;
    } else if (EqualNoCase(name, "transfer-encoding")) {
        size_t start = 0;
        bool lastChunked = false;
        // Using <= gives an empty value, or one with a trailing comma, a last empty coding, which
        // is refused. So is "gzip, chunked", since nothing here unpacks gzip.
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            std::string coding = Trim(value.substr(start, comma - start));
            lastChunked = EqualNoCase(coding, "chunked");
            if (!lastChunked && !EqualNoCase(coding, "identity")) return Fail(HttpError::BadHeader);
            start = comma + 1;
        }
        m_chunked = m_chunked || lastChunked;
    } else {
        NoteField(name, value);
    }
    return true;
}

// Nothing here fails the response. An overlong Location or Upgrade is passed over.
void ResponseReader::NoteField(const std::string& name, const std::string& value) {
    if (EqualNoCase(name, "connection")) {
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            std::string option = Trim(value.substr(start, comma - start));
            // Noted apart from m_persistent and applied in EndOfHead, so close wins whatever the
            // order of the options.
            if (EqualNoCase(option, "close")) m_closeAsked = true;
            if (EqualNoCase(option, "keep-alive")) m_persistent = true;
            start = comma + 1;
        }
    } else if (EqualNoCase(name, "location") && value.size() <= kMaxFieldValue) {
        m_location = value;
    } else if (EqualNoCase(name, "upgrade") && value.size() <= kMaxFieldValue) {
        m_upgrade = value;
    }
}

// The order of the tests matters: 101 must come before the other 1xx, 204 and 304 have no body
// whatever their fields say, and chunked overrides a Content-Length.
bool ResponseReader::EndOfHead() {
    if (m_closeAsked) m_persistent = false;
    if (m_status == 101) {
        m_state = State::Done;
        return true;
    }
    if (m_status < 200) {
        // Four interim answers pass and the fifth fails. m_headBytes is not reset, so all their
        // heads share one kMaxHead with the final one.
        if (++m_interim > kMaxInterim) return Fail(HttpError::TooManyInterim);
        m_statusSeen = false;
        m_chunked = false;
        m_haveLength = false;
        m_length = 0;
        m_closeAsked = false;
        return true;
    }
    if (m_status == 204 || m_status == 304) {
        m_state = State::Done;
        return true;
    }
    if (m_chunked) {
        m_state = State::ChunkSize;
    } else if (m_haveLength) {
        if (m_length > m_maxBody) return Fail(HttpError::BodyTooLarge);
        // An empty body must end here: Feed's loop runs only while bytes are left, so state Body
        // would wait for one that need not come.
        m_state = m_length == 0 ? State::Done : State::Body;
    } else {
        m_state = State::Body;
        m_toClose = true;
    }
    return true;
}

bool ResponseReader::ChunkSizeLine(const std::string& line) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < line.size() && HexDigit(line[i]) >= 0) {
        // Fifteen hex digits are 60 bits, so n cannot overflow. "1a;x=y" gives 26, and the rest
        // after the semicolon is ignored.
        if (i >= 15) return Fail(HttpError::BadChunk);
        n = n * 16 + static_cast<uint64_t>(HexDigit(line[i]));
        ++i;
    }
    if (i == 0) return Fail(HttpError::BadChunk);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return Fail(HttpError::BadChunk);
    // The body never exceeds m_maxBody, so the subtraction cannot wrap. The check comes before any
    // of the chunk is stored.
    if (n > m_maxBody - m_body.size()) return Fail(HttpError::BodyTooLarge);
    m_chunkLeft = n;
    m_state = n == 0 ? State::Trailer : State::ChunkData;
    return true;
}

void ResponseReader::AppendBody(const uint8_t*& p, const uint8_t* end, size_t limit) {
    size_t n = static_cast<size_t>(end - p);
    if (n > limit) n = limit;
    m_body.insert(m_body.end(), p, p + n);
    p += n;
}

bool ResponseReader::Feed(const uint8_t* data, size_t size) {
    if (!data) size = 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    if (size) m_anyBytes = true;
    // Bytes that come in a later call than the end of the response; the check after the loop finds
    // those in the same call. Either makes the connection unfit for reuse.
    if (m_state == State::Done && size) m_extra = true;
    while (p < end && m_state != State::Done && m_state != State::Failed) {
        switch (m_state) {
        case State::Head: {
            const uint8_t* before = p;
            Line got = TakeLine(p, end, kMaxHead);
            // Counts line ends too, which TakeLine's limit on a single line does not.
            m_headBytes += static_cast<size_t>(p - before);
            if (got == Line::TooLong || m_headBytes > kMaxHead) return Fail(HttpError::HeadTooLarge);
            if (got == Line::Incomplete) break;
            std::string line;
            line.swap(m_line);
            if (!HeadLine(line)) return false;
            break;
        }
        case State::Body:
            if (m_haveLength) {
                AppendBody(p, end, static_cast<size_t>(m_length - m_body.size()));
                if (m_body.size() == m_length) m_state = State::Done;
            } else {
                // Without a length the limit can only be checked as bytes arrive. Too many fail
                // the response rather than being cut off.
                if (static_cast<size_t>(end - p) > m_maxBody - m_body.size()) return Fail(HttpError::BodyTooLarge);
                AppendBody(p, end, m_maxBody - m_body.size());
            }
            break;
        case State::ChunkSize: {
            Line got = TakeLine(p, end, kMaxChunkLine);
            if (got == Line::TooLong) return Fail(HttpError::BadChunk);
            if (got == Line::Incomplete) break;
            std::string line;
            line.swap(m_line);
            if (!ChunkSizeLine(line)) return false;
            break;
        }
        case State::ChunkData: {
            size_t before = m_body.size();
            AppendBody(p, end, static_cast<size_t>(m_chunkLeft));
            // A chunk may span calls: of 26 bytes, a first call with 10 leaves 16.
            m_chunkLeft -= m_body.size() - before;
            if (m_chunkLeft == 0) m_state = State::ChunkEnd;
            break;
        }
        case State::ChunkEnd: {
            // Only the CR LF that ends the chunk's data.
            Line got = TakeLine(p, end, 1);
            if (got == Line::Incomplete) break;
            // CR LF or a bare LF leaves an empty line. "x" and LF gives a complete line that is
            // not empty, and "xy" is already too long.
            bool empty = m_line.empty();
            m_line.clear();
            if (got == Line::TooLong || !empty) return Fail(HttpError::BadChunk);
            m_state = State::ChunkSize;
            break;
        }
        case State::Trailer: {
            const uint8_t* before = p;
            Line got = TakeLine(p, end, kMaxHead);
            // Goes on from the head's count, so head and trailer together may take 32768 bytes.
            // Trailer fields are dropped unread.
            m_headBytes += static_cast<size_t>(p - before);
            if (got == Line::TooLong || m_headBytes > 2 * kMaxHead) return Fail(HttpError::HeadTooLarge);
            if (got == Line::Incomplete) break;
            bool empty = m_line.empty();
            m_line.clear();
            if (empty) m_state = State::Done;
            break;
        }
        case State::Done:
        case State::Failed: break;
        }
    }
    if (m_state == State::Done && p < end) m_extra = true;
    return m_state != State::Done && m_state != State::Failed;
}

// Only a body without length or chunks may end this way. In any other unfinished state, even
// before the first byte, the response is truncated; a finished or failed one stays as it is.
void ResponseReader::Close() {
    if (m_state == State::Body && !m_haveLength) {
        m_state = State::Done;
        return;
    }
    if (m_state != State::Done && m_state != State::Failed) Fail(HttpError::Truncated);
}

}  // namespace kqipp
