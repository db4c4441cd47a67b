#pragma once

#include <libxml/parser.h>

#include <string>

namespace telvar::engine::xml {

// "malformed XML in <name> (line N): <libxml2's words>" from the parser's last error, or without the
// line and words when the parser recorded none.
std::string MalformedXmlMessage(xmlParserCtxtPtr ctxt, const std::string& name);

} // namespace telvar::engine::xml
