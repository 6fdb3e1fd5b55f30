/*
 * A streaming XML pull parser over bytes supplied by a source callback. next() turns the bytes at
 * m_begin into one token at a time: start tag, end tag, text, end of document, or fault. Comments
 * and processing instructions are passed over. Names, attributes and text are views into the
 * buffer or into m_decoded, so they hold only until the following next(), which may move or
 * overwrite those bytes. A fault is sticky and carries m_error. attribute() reads the current
 * start tag's attributes.
 */
#include "workbook/xml_scanner.h"

#include <cstring>

namespace {

// Each fill leaves at least this much free room for the source to write into.
constexpr size_t kChunk = 64 * 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool allSpace(std::string_view text)
{
    for (char c : text) {
        if (!isSpace(c))
            return false;
    }
    return true;
}

std::string_view localName(std::string_view name)
{
    // "x:row" gives "row"; a name without a colon is returned whole.
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isNameStart(char c)
{
    // Only the listed bytes are refused, so any other byte, including each byte of a UTF-8
    // sequence, may start or continue a name.
    return !(c == '-' || c == '.' || (c >= '0' && c <= '9') || c == '<' || c == '>' || c == '"' || c == '\''
             || c == '=' || c == '&' || c == '/' || isSpace(c));
}

bool isNameChar(char c)
{
    return !(c == '<' || c == '>' || c == '"' || c == '\'' || c == '=' || c == '&' || c == '/' || isSpace(c));
}

bool validName(std::string_view name)
{
    if (name.empty() || !isNameStart(name.front()))
        return false;
    for (char c : name) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

QString shown(std::string_view text)
{
    // Used in messages; the text is cut to its first 40 bytes.
    return QString::fromUtf8(text.data(), int(std::min<size_t>(text.size(), 40)));
}

void appendUtf8(std::string* out, char32_t code)
{
    // Writes one code point as one to four bytes; for example, 0xE9 gives C3 A9.
    if (code < 0x80) {
        out->push_back(char(code));
    } else if (code < 0x800) {
        out->push_back(char(0xC0 | (code >> 6)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(char(0xE0 | (code >> 12)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (code >> 18)));
        out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    }
}

// The character of a reference such as "amp" or "#x41"; 0 when unknown.
char32_t referencedCharacter(std::string_view name)
{
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "amp")
        return '&';
    if (name == "quot")
        return '"';
    if (name == "apos")
        return '\'';
    if (name.size() < 2 || name.front() != '#')
        return 0;
    // Only a lowercase x marks hex, so "#X41" is read as decimal and refused.
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // At most eight digits keep code within char32_t: 99,999,999 in decimal or 0xFFFFFFFF in hex.
    if (digits.empty() || digits.size() > 8)
        return 0;
    char32_t code = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        code = code * (hex ? 16 : 10) + char32_t(digit);
    }
    // Only characters XML allows are returned. NUL, the surrogates, 0xFFFE and 0xFFFF give 0, the
    // same as an unknown name. For example, "#x41" and "#65" both give 0x41.
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    return allowed ? code : 0;
}

} // namespace

XmlScanner::XmlScanner(Source source)
    : m_source(std::move(source))
{
    m_buffer.resize(2 * kChunk);
    // Reserving one more than the depth limit lets open elements be pushed up to that limit
    // without reallocating.
    m_open.reserve(kMaxDepth + 1);
}

// Because next() returns a Fault token unchanged, every later call reports the same fault.
XmlScanner::Token XmlScanner::fault(const QString& error)
{
    m_error = error;
    m_token = Fault;
    return Fault;
}

// For the scan helpers, where true means a token (here the fault) was produced.
bool XmlScanner::faultFound(const QString& error)
{
    fault(error);
    return true;
}

bool XmlScanner::fill()
{
    if (m_sourceEnded)
        return false;
    // Unconsumed bytes move to the front, and m_bufferOffset keeps the document offset of byte 0
    // so m_tokenOffset stays absolute. Any view into the buffer is invalid after this move.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_bufferOffset += qint64(m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() - m_end < kChunk)
        m_buffer.resize(m_end + kChunk);
    // The source returns the count of bytes it wrote, 0 at its end, or a negative value on
    // failure; after either of the last two it is never called again.
    const qint64 got = m_source(m_buffer.data() + m_end, qint64(m_buffer.size() - m_end));
    if (got <= 0) {
        m_sourceEnded = true;
        m_sourceFailed = got < 0;
        return false;
    }
    m_end += size_t(got);
    return true;
}

bool XmlScanner::consume(size_t end)
{
    m_begin += end;
    m_scanned = 0;
    m_quote = 0;
    return true;
}

// The offset from m_begin at which the current item's terminator starts,
// reading more of the document as needed; -1 at the end of the document, on
// a fault of the source or for an item that is too long (then m_token is
// Fault). A tag's terminator ">" counts only outside quoted values.
qint64 XmlScanner::findItemEnd(std::string_view terminator, bool quoted)
{
    const auto tooLong = [this]() {
        fault(QStringLiteral("an XML item is longer than 1 MiB"));
        return qint64(-1);
    };
    for (;;) {
        const char* base = m_buffer.data() + m_begin;
        const size_t available = m_end - m_begin;
        // m_scanned and m_quote keep the progress of the earlier pass, so bytes already searched
        // are not searched again after a fill.
        size_t pos = m_scanned;
        if (quoted) {
            while (pos < available) {
                // Inside a quoted value a '>' belongs to the value, so the scan skips to the
                // closing quote, which may arrive only in a later fill.
                if (m_quote) {
                    const void* close = std::memchr(base + pos, m_quote, available - pos);
                    if (!close) {
                        pos = available;
                        break;
                    }
                    pos = size_t(static_cast<const char*>(close) - base) + 1;
                    m_quote = 0;
                    continue;
                }
                const char c = base[pos];
                if (c == '>')
                    return qint64(pos) > kMaxItemBytes ? tooLong() : qint64(pos);
                if (c == '"' || c == '\'')
                    m_quote = c;
                ++pos;
            }
        } else {
            // Backs up terminator.size() - 1 bytes so that a terminator split between two fills is
            // still found; with "-->", a "--" at the end of the earlier bytes is searched again.
            const size_t from = pos >= terminator.size() - 1 ? pos - (terminator.size() - 1) : 0;
            const void* hit = terminator.size() == 1
                ? std::memchr(base + from, terminator.front(), available - from)
                : memmem(base + from, available - from, terminator.data(), terminator.size());
            if (hit) {
                const qint64 end = qint64(static_cast<const char*>(hit) - base);
                return end > kMaxItemBytes ? tooLong() : end;
            }
            pos = available;
        }
        m_scanned = pos;
        // An item that passes kMaxItemBytes without its terminator is refused before more is read,
        // so the buffer stays bounded.
        if (qint64(m_scanned) > kMaxItemBytes)
            return tooLong();
        if (!fill())
            return -1;
    }
}

XmlScanner::Token XmlScanner::next()
{
    if (m_token == End || m_token == Fault)
        return m_token;
    // An empty element "<a/>" gives StartElement and then, on this call, EndElement with the same
    // name.
    if (m_pendingEnd) {
        // the empty element's tag is still in the buffer: m_name stays valid
        m_pendingEnd = false;
        m_open.pop_back();
        m_attributes.clear();
        m_text = {};
        return m_token = EndElement;
    }
    m_name = {};
    m_text = {};
    m_attributes.clear();
    // Only before the first item: a UTF-8 byte order mark is dropped and a UTF-16 one is refused.
    if (!m_started) {
        while (m_end - m_begin < 3 && fill()) {
        }
        const std::string_view head(m_buffer.data() + m_begin, std::min<size_t>(m_end - m_begin, 3));
        if (head == "\xEF\xBB\xBF")
            consume(3);
        else if (head.size() >= 2 && (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF"))
            return fault(QStringLiteral("the part is encoded in UTF-16; only UTF-8 is read"));
    }
    for (;;) {
        // At the end of the source, the document must have had a root element and closed every
        // element. A source failure faults with an empty message.
        if (m_begin == m_end && !fill()) {
            if (m_sourceFailed)
                return fault(QString());
            if (!m_rootSeen)
                return fault(QStringLiteral("the document has no root element"));
            if (!m_open.empty())
                return fault(QStringLiteral("the document ends inside element <%1>").arg(shown(m_open.back())));
            return m_token = End;
        }
        m_tokenOffset = m_bufferOffset + qint64(m_begin);
        // scanMarkup returns false for comments and processing instructions, so the loop moves on
        // to the next item.
        const bool produced = m_buffer[m_begin] == '<' ? scanMarkup() : scanText();
        // From here on, an XML declaration is misplaced. Even white space before it counts, since
        // scanText consumes that white space as an item.
        m_started = true;
        if (produced)
            return m_token;
    }
}

// A tag, comment, CDATA section or processing instruction at m_begin. True
// when it gave a token (or a fault); comments and the like are passed over.
bool XmlScanner::scanMarkup()
{
    // Gathers up to nine bytes, the length of "<![CDATA[", so each opener can be compared at once.
    while (m_end - m_begin < 9 && fill()) {
    }
    if (m_sourceFailed)
        return faultFound(QString());
    const std::string_view head(m_buffer.data() + m_begin, std::min<size_t>(m_end - m_begin, 9));
    const auto endOfDocument = [this]() {
        if (m_token != Fault)
            fault(m_sourceFailed ? QString() : QStringLiteral("the document ends inside a tag"));
        return true;
    };

    if (head.substr(0, 2) == "<?") {
        // Searching from offset 2 can find "<?>" at offset 1, which the end < 2 check refuses.
        m_scanned = 2;
        const qint64 end = findItemEnd("?>", false);
        if (end < 0)
            return endOfDocument();
        if (end < 2)
            return faultFound(QStringLiteral("a broken processing instruction"));
        const std::string_view body(m_buffer.data() + m_begin + 2, size_t(end) - 2);
        const std::string_view target = body.substr(0, std::min(body.find_first_of(" \t\r\n"), body.size()));
        // The target "xml" is reserved in any case. Only the lowercase declaration as the very
        // first item is accepted, and its encoding is then checked.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
            if (m_started || target != "xml")
                return faultFound(QStringLiteral("a misplaced XML declaration"));
            // declaration() has already set the fault when it returns false.
            if (!declaration(m_begin + 2 + target.size(), m_begin + size_t(end)))
                return true;
        }
        consume(size_t(end) + 2);
        return false;
    }
    if (head.substr(0, 4) == "<!--") {
        m_scanned = 4;
        const qint64 end = findItemEnd("-->", false);
        if (end < 0)
            return endOfDocument();
        consume(size_t(end) + 3);
        return false;
    }
    if (head == "<![CDATA[") {
        // CDATA is refused at top level; its content is given raw, without reference decoding.
        if (m_open.empty())
            return faultFound(QStringLiteral("CDATA outside the root element"));
        m_scanned = 9;
        const qint64 end = findItemEnd("]]>", false);
        if (end < 0)
            return endOfDocument();
        m_text = std::string_view(m_buffer.data() + m_begin + 9, size_t(end) - 9);
        consume(size_t(end) + 3);
        m_token = Text;
        return true;
    }
    // Any other "<!" construct, such as a DOCTYPE, is refused.
    if (head.substr(0, 2) == "<!")
        return faultFound(QStringLiteral("document type declarations are not read"));

    const bool endTag = head.substr(0, 2) == "</"; // head is gone once more is read
    // Quotes are tracked here, so a '>' inside an attribute value does not end the tag.
    const qint64 end = findItemEnd(">", true);
    if (end < 0)
        return endOfDocument();
    if (endTag)
        endElement(m_begin, m_begin + size_t(end));
    else
        startElement(m_begin, m_begin + size_t(end));
    return true;
}

bool XmlScanner::scanText()
{
    const qint64 end = findItemEnd("<", false);
    // At the end of the document with no failure, the remaining bytes form the text; the next call
    // then reports the unclosed element.
    if (end < 0 && (m_token == Fault || m_sourceFailed)) {
        if (m_token != Fault)
            fault(QString());
        return true;
    }
    const size_t length = end < 0 ? m_end - m_begin : size_t(end);
    const std::string_view raw(m_buffer.data() + m_begin, length);
    // Outside the root element only white space is allowed, and it is dropped.
    if (m_open.empty()) {
        if (!allSpace(raw))
            return faultFound(QStringLiteral("text outside the root element"));
        consume(length);
        return false;
    }
    // Text with no reference and no carriage return is returned as a view into the buffer;
    // otherwise it is decoded into m_decoded.
    if (raw.find_first_of("&\r") == std::string_view::npos) {
        m_text = raw;
    } else {
        QString error;
        if (!decode(raw, false, &m_decoded, &error))
            return faultFound(error);
        m_text = m_decoded;
    }
    consume(length);
    m_token = Text;
    return true;
}

// The XML declaration's pseudo-attributes between begin and end: only its
// encoding matters, which must be UTF-8.
bool XmlScanner::declaration(size_t begin, size_t end)
{
    const std::string_view body(m_buffer.data() + begin, end - begin);
    // A declaration without an encoding is taken as UTF-8.
    const size_t at = body.find("encoding");
    if (at == std::string_view::npos)
        return true;
    const size_t quote = body.find_first_of("\"'", at);
    if (quote == std::string_view::npos) {
        fault(QStringLiteral("a broken XML declaration"));
        return false;
    }
    const size_t close = body.find(body[quote], quote + 1);
    // A value with no closing quote is read as empty, which then fails the UTF-8 comparison.
    const std::string_view encoding = body.substr(quote + 1, close == std::string_view::npos ? 0 : close - quote - 1);
    // "UTF-8" is accepted in any case; "utf8" or "ISO-8859-1" fault.
    if (QString::fromLatin1(encoding.data(), int(encoding.size())).compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0) {
        fault(QStringLiteral("the part is encoded in %1; only UTF-8 is read").arg(shown(encoding)));
        return false;
    }
    return true;
}

XmlScanner::Token XmlScanner::startElement(size_t begin, size_t end)
{
    // begin is at '<' and end at '>'. A '/' just before '>' marks an empty element and is left out
    // of the scan.
    const char* p = m_buffer.data() + begin + 1;
    const char* e = m_buffer.data() + end;
    const bool empty = e > p && e[-1] == '/';
    if (empty)
        --e;
    const char* nameBegin = p;
    while (p < e && !isSpace(*p))
        ++p;
    const std::string_view name(nameBegin, size_t(p - nameBegin));
    if (!validName(name))
        return fault(QStringLiteral("a tag with a broken name \"%1\"").arg(shown(name)));

    // Each attribute must follow white space, so <c r="A1"t="s"> faults as run together.
    while (p < e) {
        if (!isSpace(*p))
            return fault(QStringLiteral("attributes of <%1> run together").arg(shown(name)));
        while (p < e && isSpace(*p))
            ++p;
        if (p == e)
            break;
        const char* attributeBegin = p;
        while (p < e && *p != '=' && !isSpace(*p))
            ++p;
        const std::string_view attribute(attributeBegin, size_t(p - attributeBegin));
        while (p < e && isSpace(*p))
            ++p;
        if (!validName(attribute) || p == e || *p != '=')
            return fault(QStringLiteral("a broken attribute in <%1>").arg(shown(name)));
        ++p;
        while (p < e && isSpace(*p))
            ++p;
        if (p == e || (*p != '"' && *p != '\''))
            return fault(QStringLiteral("an attribute value of <%1> without quotes").arg(shown(name)));
        const char quote = *p++;
        const char* close = static_cast<const char*>(std::memchr(p, quote, size_t(e - p)));
        if (!close)
            return fault(QStringLiteral("an attribute value of <%1> without its closing quote").arg(shown(name)));
        const std::string_view value(p, size_t(close - p));
        if (value.find('<') != std::string_view::npos)
            return fault(QStringLiteral("a \"<\" in an attribute value of <%1>").arg(shown(name)));
        QString error;
        // References are checked here so that a bad one faults at its tag. The decoded text is not
        // kept; attribute() decodes again when asked.
        if (value.find('&') != std::string_view::npos && !decode(value, true, &m_decoded, &error))
            return fault(error);
        m_attributes.push_back({attribute, value});
        p = close + 1;
    }

    // A second top-level element is refused.
    if (m_open.empty() && m_rootSeen)
        return fault(QStringLiteral("content after the root element"));
    if (int(m_open.size()) >= kMaxDepth)
        return fault(QStringLiteral("elements are nested deeper than %1 levels").arg(kMaxDepth));
    m_rootSeen = true;
    // The full name, prefix included, is kept for matching the end tag; m_name holds only the
    // local name.
    m_open.emplace_back(name);
    m_name = localName(name);
    m_pendingEnd = empty;
    consume(end - m_begin + 1);
    return m_token = StartElement;
}

XmlScanner::Token XmlScanner::endElement(size_t begin, size_t end)
{
    // begin is at "</"; white space may follow the name, as in "</row >".
    std::string_view name(m_buffer.data() + begin + 2, end - begin - 2);
    while (!name.empty() && isSpace(name.back()))
        name.remove_suffix(1);
    if (m_open.empty())
        return fault(QStringLiteral("an end tag </%1> without its start").arg(shown(name)));
    // The end tag must repeat the innermost start tag's name exactly, prefix included.
    if (name != m_open.back())
        return fault(QStringLiteral("the end tag </%1> does not match <%2>").arg(shown(name), shown(m_open.back())));
    m_open.pop_back();
    m_name = localName(name);
    consume(end - m_begin + 1);
    return m_token = EndElement;
}

bool XmlScanner::attribute(std::string_view name, std::string* value, bool prefixed) const
{
    // Returns the first attribute whose local name matches. With prefixed true, "id" matches
    // "r:id" but not "id"; with it false, the reverse.
    for (const Attribute& attribute : m_attributes) {
        const size_t colon = attribute.name.rfind(':');
        const bool hasPrefix = colon != std::string_view::npos;
        if (hasPrefix != prefixed || localName(attribute.name) != name)
            continue;
        // Namespace declarations such as "xmlns:r" are never returned.
        if (hasPrefix && attribute.name.substr(0, colon) == "xmlns")
            continue;
        // With nothing to decode or normalise, the raw value is copied; otherwise a bad reference
        // makes the result false.
        if (attribute.value.find_first_of("&\r\n\t") == std::string_view::npos) {
            value->assign(attribute.value);
            return true;
        }
        QString error;
        return decode(attribute.value, true, value, &error);
    }
    return false;
}

// Replaces references (&amp;, &#x41;) and normalises line ends as XML does;
// in attribute values every white-space character becomes a space.
bool XmlScanner::decode(std::string_view raw, bool attributeValue, std::string* out, QString* error) const
{
    // Example: "a&#x41;\r\nb" becomes "aA\nb" in text and "aA b" in an attribute value.
    out->clear();
    out->reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const size_t semicolon = raw.find(';', i + 1);
            // A reference without its ';' is treated as unknown.
            const std::string_view reference = raw.substr(i + 1, semicolon == std::string_view::npos ? 0 : semicolon - i - 1);
            const char32_t code = semicolon == std::string_view::npos ? 0 : referencedCharacter(reference);
            if (code == 0) {
                *error = QStringLiteral("an unknown reference \"&%1\"").arg(shown(raw.substr(i + 1, 10)));
                return false;
            }
            appendUtf8(out, code);
            // i moves to the ';', which the loop's ++i then steps past.
            i = semicolon;
        } else if (c == '\r') {
            // A CR LF pair and a lone CR each give a single line end.
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
            out->push_back(attributeValue ? ' ' : '\n');
        } else if (attributeValue && (c == '\n' || c == '\t')) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}
