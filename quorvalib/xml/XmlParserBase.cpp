/*
 * Parses an XML document from a file or from memory through expat and turns expat's callbacks into
 * the derived class's start and end handlers, keeping the open-element stack and the collected
 * text on the way. Each parse first calls Begin to clear that state, then builds a Session that
 * owns the expat parser and routes its callbacks back to this object's Handle methods. Input goes
 * in chunks sized by NextChunkSize from the bytes fed so far. The first failure ends the parse,
 * sets Status() and is logged once. Handler exceptions are caught inside Session and turn into a
 * stopped parse with a message.
 */
#include "quorvalib/xml/XmlParserBase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <expat.h>

#include "common/debug/Log.h"

TOV_DEFINE_LOG_CHANNEL(XmlParserBase);

namespace quorvalib::xml {

// One expat parser for one document; handlers run on the calling thread only.
class XmlParserBase::Session {
public:
    // A null parser leaves the Session uncreated, and the callers check Created() before feeding
    // anything.
    explicit Session(XmlParserBase& owner) : owner_(owner), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) {
            return;
        }
        // The user data is this Session rather than the owner, so the static handlers can reach
        // both the owner and the handler error state.
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &Session::Start, &Session::End);
        XML_SetCharacterDataHandler(parser_.get(), &Session::Characters);
    }

    bool Created() const { return parser_ != nullptr; }

    // False once expat rejected the input or a handler failed; Error() then says why.
    bool Feed(const char* data, std::size_t length, bool final) {
        if (XML_Parse(parser_.get(), data, static_cast<int>(length), final ? XML_TRUE : XML_FALSE)
            == XML_STATUS_OK) {
            return true;
        }
        return Failed();
    }

    // Reads up to `size` bytes of `file` straight into expat's own buffer (no second copy of
    // a long token) and parses them; `final` once the file has ended. False when the file could
    // not be read (`readFailed`) or the input was rejected.
    bool FeedFrom(std::FILE* file, std::size_t size, std::size_t& got, bool& final,
                  bool& readFailed) {
        got = 0;
        final = false;
        readFailed = false;
        // Expat hands out a buffer it owns, at least size bytes long, and XML_ParseBuffer then
        // parses the first got bytes of it. Null means expat could not provide the buffer.
        void* buffer = XML_GetBuffer(parser_.get(), static_cast<int>(size));
        if (!buffer) {
            error_ = "out of memory";
            return false;
        }
        got = std::fread(buffer, 1, size, file);
        // A short read without a stream error means end of file. With size 128 and 100 bytes left,
        // got is 100 and final is true. When the file ends exactly on a chunk boundary, the next
        // call reads 0 bytes and passes them with final set, which completes the document.
        if (got < size && std::ferror(file)) {
            readFailed = true;
            return false;
        }
        final = got < size;
        if (XML_ParseBuffer(parser_.get(), static_cast<int>(got), final ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_OK) {
            return true;
        }
        return Failed();
    }

    const std::string& Error() const { return error_; }

private:
    // The handler's message wins because after XML_StopParser expat's own error code only says
    // that the parse was aborted.
    bool Failed() {
        if (handlerError_.empty()) {
            const XML_Error code = XML_GetErrorCode(parser_.get());
            error_ = std::string(XML_ErrorString(code)) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ", column " +
                     std::to_string(XML_GetCurrentColumnNumber(parser_.get()));
        } else {
            error_ = handlerError_;
        }
        return false;
    }

    struct ParserFree {
        void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
    };

    // Nothing may unwind through expat's C frames: a throwing handler stops the parse.
    template <typename Call>
    static void Guarded(void* userData, Call&& call) {
        auto* session = static_cast<Session*>(userData);
        // The first handler failure is kept, and any callbacks expat still delivers afterwards are
        // skipped.
        if (!session->handlerError_.empty()) {
            return;  // expat may still report the rest of the current token
        }
        try {
            call(session->owner_);
        } catch (const std::exception& e) {
            session->handlerError_ = std::string("handler failed: ") + e.what();
            XML_StopParser(session->parser_.get(), XML_FALSE);
        } catch (...) {
            session->handlerError_ = "handler failed";
            XML_StopParser(session->parser_.get(), XML_FALSE);
        }
    }

    static void XMLCALL Start(void* userData, const XML_Char* name, const XML_Char** attributes) {
        Guarded(userData, [&](XmlParserBase& owner) { owner.HandleStart(name, attributes); });
    }
    static void XMLCALL End(void* userData, const XML_Char* name) {
        Guarded(userData, [&](XmlParserBase& owner) { owner.HandleEnd(name); });
    }
    static void XMLCALL Characters(void* userData, const XML_Char* data, int length) {
        Guarded(userData, [&](XmlParserBase& owner) { owner.HandleText(data, length); });
    }

    XmlParserBase& owner_;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    std::string error_;
    std::string handlerError_;
};

namespace {

// Closes the file on every return path of ParseFile.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// A reused parser must not see stack or text left over from an earlier, possibly failed parse.
// OnParseBegin runs after the reset.
void XmlParserBase::Begin() {
    stack_.clear();
    text_.clear();
    status_.clear();
    OnParseBegin();
}

bool XmlParserBase::ParseFile(const std::string& path) {
    Begin();
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // errno is read right after fopen, before any other call can change it.
        status_ = std::string("cannot open file: ") + std::strerror(errno);
        TOV_LOG_ERROR(XmlParserBase, "Failed to open XML file '%s': %s", path, status_);
        return false;
    }
    Session session(*this);
    if (!session.Created()) {
        status_ = "cannot create the XML parser";
        TOV_LOG_ERROR(XmlParserBase, "Failed to create the XML parser for '%s'.", path);
        return false;
    }
    // fed counts the bytes already parsed. The chunks go 128, 128, 256, 512, and so on, each equal
    // to the total so far, until they reach the 256 MiB cap.
    std::size_t fed = 0;
    for (;;) {
        std::size_t got = 0;
        bool final = false;
        bool readFailed = false;
        if (!session.FeedFrom(file.get(), NextChunkSize(fed), got, final, readFailed)) {
            if (readFailed) {
                status_ = "read error";
                TOV_LOG_ERROR(XmlParserBase, "Failed to read XML file '%s'.", path);
            } else {
                status_ = session.Error();
                TOV_LOG_ERROR(XmlParserBase, "XML file '%s' is not well formed: %s", path, status_);
            }
            return false;
        }
        fed += got;
        if (final) {
            break;
        }
    }
    // The status is "OK" only after expat has accepted the final chunk.
    status_ = "OK";
    return true;
}

bool XmlParserBase::ParseBuffer(std::string_view document) {
    Begin();
    Session session(*this);
    if (!session.Created()) {
        status_ = "cannot create the XML parser";
        TOV_LOG_ERROR(XmlParserBase, "Failed to create the XML parser.");
        return false;
    }
    std::size_t offset = 0;
    for (;;) {
        // For an empty document, length is 0 and final is true on the first pass, so expat is told
        // the document ended with no element and reports it as not well formed.
        const std::size_t length = std::min(NextChunkSize(offset), document.size() - offset);
        // A 300-byte document goes as 128 bytes from offset 0, 128 from offset 128, and then
        // min(256, 44) = 44 from offset 256 as the final chunk.
        const bool final = offset + length == document.size();
        if (!session.Feed(document.data() + offset, length, final)) {
            status_ = session.Error();
            TOV_LOG_ERROR(XmlParserBase, "XML document is not well formed: %s", status_);
            return false;
        }
        offset += length;
        if (final) {
            break;
        }
    }
    status_ = "OK";
    return true;
}

const char* XmlParserBase::FindAttribute(Attributes attributes, std::string_view name) {
    if (!attributes) {
        return nullptr;
    }
    // Walks name/value pairs until the null terminator and returns the first name that matches. A
    // null list gives null.
    for (; attributes[0] && attributes[1]; attributes += 2) {
        if (name == attributes[0]) {
            return attributes[1];
        }
    }
    return nullptr;
}

void XmlParserBase::HandleStart(const char* name, const char** attributes) {
    // The name is copied before the handler runs, so the new element is on top. The text is
    // cleared so that Text() at the end tag holds only the character data after this tag.
    stack_.emplace_back(name);
    text_.clear();
    OnElementStart(stack_.back(), attributes);
}

void XmlParserBase::HandleEnd(const char* name) {
    // Expat guarantees the name matches the top of the stack for a well-formed document.
    static_cast<void>(name);
    // With an empty stack there is nothing to close, so no handler is called.
    if (stack_.empty()) {
        return;
    }
    // The handler runs before the pop, so the closing element is still on top. Clearing afterwards
    // leaves the parent only the text that follows this child's end tag.
    OnElementEnd(stack_.back());
    stack_.pop_back();
    text_.clear();
}

void XmlParserBase::HandleText(const char* data, int length) {
    // Expat may split one run of text over several callbacks, and appending joins them.
    text_.append(data, static_cast<std::size_t>(length));
}

}  // namespace quorvalib::xml
