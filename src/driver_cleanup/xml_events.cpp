/*
 * Turns an XML document into a sequence of events for a callback, using libxml2's pull reader.
 * Both public overloads fill a Source and pass it to read(), where the parser draws bytes through
 * pull() and reports problems through record_error(). The loop translates each reader node into
 * the one shared event and stops at the first recorded error. After the loop, the flags in Source
 * and ErrorSink decide which failure, if any, is returned.
 */
#include "driver_cleanup/xml_events.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tolvaskern::driver_cleanup {

namespace {

constexpr std::size_t kReadBlock = 8192;

//! Where the parser pulls its bytes from: a file through an 8 KiB buffer, or memory.
struct Source {
    // Null selects memory as the input, and buffer then stays unused.
    platform::ReadFile* file = nullptr;
    std::string_view memory;
    std::string buffer;
    std::size_t offset = 0;  //!< into buffer (file) or memory
    // Tells a failed file read apart from a parser complaint once the loop in read() has ended.
    bool failed = false;
};

// Read callback for libxml2: returns the number of bytes copied, 0 at the end of the input and -1
// on failure. It may return less than was asked for. With a 10000-byte file, full blocks from the
// file and requests of 4000, the calls yield 4000, 4000 and 192, and the next one refills the
// buffer with the remaining 1808.
int pull(void* context, char* out, int length)
{
    auto& source = *static_cast<Source*>(context);
    if (length <= 0) return 0;
    if (!source.file) {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), source.memory.size() - source.offset);
        std::memcpy(out, source.memory.data() + source.offset, n);
        source.offset += n;
        return static_cast<int>(n);
    }
    // Refills only once the buffer is used up, so no unread byte is overwritten. A new Source has
    // both at 0, which makes the first call load the first block.
    if (source.offset == source.buffer.size()) {
        source.buffer.resize(kReadBlock);
        auto got = source.file->read(source.buffer.data(), kReadBlock);
        if (!got) {
            source.failed = true;
            return -1;
        }
        // Shrinks to what was really read, since the size of the buffer marks where its valid
        // bytes end.
        source.buffer.resize(*got);
        source.offset = 0;
        if (*got == 0) return 0;
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), source.buffer.size() - source.offset);
    std::memcpy(out, source.buffer.data() + source.offset, n);
    source.offset += n;
    return static_cast<int>(n);
}

// Nothing to release here: the Source lives on the stack of read_xml_events and the file belongs
// to its caller.
int close_source(void*) { return 0; }

struct ErrorSink {
    bool seen = false;
    int code = 0;
    std::string message;
};

// Called by libxml2 during parsing, with the ErrorSink as context. Warnings are dropped, so they
// neither end the loop in read() nor become a failure.
void record_error(void* context, xmlErrorPtr error)
{
    if (!error || error->level < XML_ERR_ERROR) return;
    // An undeclared prefix is a namespace error the reader goes on after; names are compared
    // by their local part anyway.
    if (error->domain == XML_FROM_NAMESPACE) return;
    auto& sink = *static_cast<ErrorSink*>(context);
    if (sink.seen) return;  // the first error is the cause, later ones follow from it
    sink.seen = true;
    sink.code = error->code;
    std::string text = error->message ? error->message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    sink.message = error->line > 0 ? text + " (line " + std::to_string(error->line) + ")" : text;
}

// Sorts by the error code alone, so an unresolvable reference gives AttributeValue even when it
// stands in element text. Codes not listed, such as a mismatched end tag, count as Malformed.
XmlFailureKind classify(int code)
{
    switch (code) {
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_ENCODING:
    case XML_ERR_UNKNOWN_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING:
        return XmlFailureKind::Text;
    case XML_ERR_LT_IN_ATTRIBUTE:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_ATTRIBUTE_REDEFINED:
        return XmlFailureKind::Attribute;
    case XML_ERR_INVALID_HEX_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
        return XmlFailureKind::AttributeValue;
    default:
        return XmlFailureKind::Malformed;
    }
}

// Cuts at the first colon only: "a:b" gives "b", "a:b:c" gives "b:c", and a null name gives an
// empty string.
std::string local_name(const xmlChar* qualified)
{
    std::string_view name = qualified ? reinterpret_cast<const char*>(qualified) : "";
    const auto colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

std::string_view trim_xml_space(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // The last search cannot fail, because a character that is not white space was found just
    // above.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string as_text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : ""; }

std::expected<void, XmlFailure> read(Source& source, const std::function<void(const XmlEvent&)>& visit)
{
    // The parser's global set-up is not safe to race; two scans may read reports at once.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // No entity substitution, no DTD loading, no network: a report is data, never instructions.
    const int options = XML_PARSE_NONET;
    xmlTextReaderPtr reader = xmlReaderForIO(pull, close_source, &source, nullptr, nullptr, options);
    if (!reader) return std::unexpected(XmlFailure{XmlFailureKind::Malformed, "cannot create the XML reader"});
    // The reader keeps the address of this sink, so it must stay alive until xmlFreeTextReader has
    // run.
    ErrorSink errors;
    xmlTextReaderSetStructuredErrorHandler(reader, record_error, &errors);

    // One event is reused for the whole document, so a visitor must copy whatever it wants to
    // keep. Each case therefore sets or clears every field, or values from the previous node would
    // leak through.
    XmlEvent event;
    int status = 0;
    // The error flag is checked after each read, so a node delivered by the same call that
    // recorded an error is not visited. Earlier events have been handed out by then: a visitor may
    // have seen part of a document that ends in failure.
    while ((status = xmlTextReaderRead(reader)) == 1 && !errors.seen) {
        switch (xmlTextReaderNodeType(reader)) {
        case XML_READER_TYPE_ELEMENT: {
            // Must be asked before moving to the attributes, because on an attribute the reader
            // answers for that node and not for the element.
            event.kind = xmlTextReaderIsEmptyElement(reader) ? XmlEventKind::Empty : XmlEventKind::Start;
            event.name = local_name(xmlTextReaderConstName(reader));
            event.text.clear();
            event.attributes.clear();
            while (xmlTextReaderMoveToNextAttribute(reader) == 1)
                event.attributes.push_back({as_text(xmlTextReaderConstName(reader)), as_text(xmlTextReaderConstValue(reader))});
            xmlTextReaderMoveToElement(reader);
            visit(event);
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            event.kind = XmlEventKind::End;
            event.name = local_name(xmlTextReaderConstName(reader));
            event.text.clear();
            event.attributes.clear();
            visit(event);
            break;
        case XML_READER_TYPE_TEXT: {
            const auto value = as_text(xmlTextReaderConstValue(reader));
            const auto trimmed = trim_xml_space(value);
            // Text made up of white space alone, such as indentation, produces no event.
            if (trimmed.empty()) break;
            event.kind = XmlEventKind::Text;
            event.name.clear();
            event.attributes.clear();
            event.text.assign(trimmed);
            visit(event);
            break;
        }
        default:  // CDATA, comments, white space, processing instructions, the document type
            break;
        }
    }
    xmlFreeTextReader(reader);
    // Checked first because a failed read can also make the parser record an error, which would
    // hide the real cause.
    if (source.failed) return std::unexpected(XmlFailure{XmlFailureKind::Malformed, "read error"});
    if (errors.seen) return std::unexpected(XmlFailure{classify(errors.code), errors.message});
    // Covers a reader that gave up without record_error having kept anything.
    if (status < 0) return std::unexpected(XmlFailure{XmlFailureKind::Malformed, "malformed document"});
    return {};
}

}  // namespace

// Nothing here rewinds the file: parsing begins at its current position, so it must be passed in
// standing at its start.
std::expected<void, XmlFailure> read_xml_events(platform::ReadFile& file, const std::function<void(const XmlEvent&)>& visit)
{
    Source source;
    source.file = &file;
    return read(source, visit);
}

// The bytes are not copied as a whole; the view must stay valid until the call returns.
std::expected<void, XmlFailure> read_xml_events(std::string_view document, const std::function<void(const XmlEvent&)>& visit)
{
    Source source;
    source.memory = document;
    return read(source, visit);
}

}  // namespace tolvaskern::driver_cleanup
