// The driver-store tool's XML reports read as a stream of events (libxml2's pull reader, fed
// from the file 8 KiB at a time), so a report of any size is never held whole.
#pragma once
#include "platform/fs.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaskern::driver_cleanup {

enum class XmlEventKind {
    Start,  //!< <Name ...>
    Empty,  //!< <Name .../>: no End follows
    End,    //!< </Name>
    Text,   //!< character data with white space around it dropped; never empty
};

struct XmlAttribute {
    std::string name;   //!< the full name, prefix included
    std::string value;  //!< references resolved, not trimmed
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Text;
    std::string name;                      //!< local name: after the first colon, else the whole name
    std::string text;                      //!< Text only
    std::vector<XmlAttribute> attributes;  //!< Start and Empty only, in document order
};

//! Which of the report sentences a reading failure belongs to. The parser resolves references
//! itself, so the classes follow its error codes as far as they tell them apart.
enum class XmlFailureKind {
    Malformed,       //!< a broken document or a mismatched end tag
    Text,            //!< bytes that are not valid UTF-8 (or not of the declared encoding)
    Attribute,       //!< a malformed attribute
    AttributeValue,  //!< a reference that cannot be resolved
};

struct XmlFailure {
    XmlFailureKind kind = XmlFailureKind::Malformed;
    std::string message;  //!< the parser's own text
};

//! Reads the open file from its start to the end of the document and hands every start, empty,
//! end and text event to `visit`. CDATA sections, comments, processing instructions and white
//! space between elements are not handed on. The first error ends the reading.
std::expected<void, XmlFailure> read_xml_events(platform::ReadFile& file,
                                                const std::function<void(const XmlEvent&)>& visit);

//! The same over bytes in memory (tests and small documents).
std::expected<void, XmlFailure> read_xml_events(std::string_view document,
                                                const std::function<void(const XmlEvent&)>& visit);

}  // namespace tolvaskern::driver_cleanup
