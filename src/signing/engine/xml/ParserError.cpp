/*
 * Builds the error text for a document that libxml2 rejected, adding the line and message of the
 * parser's last recorded error when there is one.
 */
#include "signing/engine/xml/ParserError.h"

namespace telvar::engine::xml {

std::string MalformedXmlMessage(xmlParserCtxtPtr ctxt, const std::string& name)
{
    std::string message = "malformed XML in " + name;
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    if (error != nullptr && error->message != nullptr) {
        std::string text = error->message;
        // Trailing newlines and spaces are trimmed so that the message ends cleanly on a single
        // line.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        message += " (line " + std::to_string(error->line) + "): " + text;
    }
    return message;
}

} // namespace telvar::engine::xml
