#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A pull reader for the XML parts of a workbook, streamed from a byte
// source in chunks. It keeps one XML item (a tag, a run of text, a comment)
// at a time, and the names of the open elements, so its memory does not grow
// with the document: an item over kMaxItemBytes, elements nested deeper than
// kMaxDepth and a document type declaration are faults, as is anything that
// is not well-formed UTF-8 XML. Names are given without their namespace
// prefix ("x:row" is "row"); text and attribute values come decoded.
class XmlScanner
{
public:
    static constexpr int kMaxDepth = 64;
    static constexpr qint64 kMaxItemBytes = 1 << 20;

    enum Token { StartElement, EndElement, Text, End, Fault };

    // Fills data with up to size more bytes of the document: the count,
    // 0 at its end, -1 when the source failed (it keeps its own reason).
    using Source = std::function<qint64(char* data, qint64 size)>;

    explicit XmlScanner(Source source);

    // The next token. An empty element gives a StartElement and then an
    // EndElement. After End or Fault every call gives the same again.
    Token next();
    Token token() const { return m_token; }

    // Of the current StartElement or EndElement.
    std::string_view name() const { return m_name; }
    // The decoded value of the current StartElement's attribute with this
    // name (prefixed: only one written with a namespace prefix, as r:id);
    // false when it has none.
    bool attribute(std::string_view name, std::string* value, bool prefixed = false) const;
    // Of the current Text (character data and CDATA), valid until next().
    std::string_view text() const { return m_text; }

    // Elements open around the current token (the root is depth 1).
    int depth() const { return int(m_open.size()); }
    // Byte offset of the current token in the document.
    qint64 offset() const { return m_tokenOffset; }

    // The XML fault; empty when the source failed (or nothing did).
    QString errorString() const { return m_error; }
    bool sourceFailed() const { return m_sourceFailed; }

private:
    struct Attribute
    {
        std::string_view name;  // as written, with its prefix
        std::string_view value; // raw, entities not decoded
    };

    Token fault(const QString& error);
    bool faultFound(const QString& error);
    bool fill();
    qint64 findItemEnd(std::string_view terminator, bool quoted);
    bool scanMarkup();
    bool scanText();
    Token startElement(size_t begin, size_t end);
    Token endElement(size_t begin, size_t end);
    bool declaration(size_t begin, size_t end);
    bool decode(std::string_view raw, bool attributeValue, std::string* out, QString* error) const;
    bool consume(size_t end);

    Source m_source;
    std::vector<char> m_buffer;
    size_t m_begin = 0;          // first byte not consumed
    size_t m_end = 0;            // end of the bytes read
    qint64 m_bufferOffset = 0;   // document offset of m_buffer[0]
    bool m_sourceEnded = false;
    size_t m_scanned = 0;        // bytes of the current item searched already
    char m_quote = 0;            // open quote while searching a tag

    Token m_token = Text;
    qint64 m_tokenOffset = 0;
    std::string_view m_name;
    std::string_view m_text;
    std::string m_decoded;       // text that entities changed
    std::vector<Attribute> m_attributes;
    std::vector<std::string> m_open; // names of the open elements
    bool m_pendingEnd = false;   // an empty element's end comes next
    bool m_rootSeen = false;
    bool m_started = false;      // past a byte-order mark and declaration
    bool m_sourceFailed = false;
    QString m_error;
};
