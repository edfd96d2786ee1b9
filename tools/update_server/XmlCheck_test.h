#pragma once

// Test helper: whether a document is well-formed XML, as a strict parser (expat) sees it.

#include <expat.h>

#include <string>

namespace update_server::testing {

// Empty when well-formed; otherwise the parser's complaint and line.
inline std::string XmlProblem(const std::string& document) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::string problem;
    if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) ==
        XML_STATUS_ERROR) {
        problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return problem;
}

}  // namespace update_server::testing
