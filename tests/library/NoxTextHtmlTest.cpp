/*
 * Checks how HTML is reduced to plain text and how libxml2's parse errors reach the log. The text
 * tests compare the result of NoxText_removeHtml with the expected string; the error tests capture
 * stderr, raise an error by hand or by parsing broken XML, and search the output. Each capture has
 * to end before the next begins, as GoogleTest allows one stderr capture at a time.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "library/NoxTextHtml.h"
#include "tests/support/Values.h"

using test_support::takeText;

namespace {

TEST(NoxTextHtml, RemovesMarkUp) {
    struct Case {
        const char *html;
        const char *text;
    };
    // Script and style elements lose their content as well as their tags, while a title's text
    // stays: title T and body B give "TB", with nothing put between them.
    const Case cases[] = {
        {"a<script>x</script>b", "ab"},
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"<p>Fish &amp; chips</p><style>p { color: red }</style>", "Fish & chips"},
        {"&lt;tag&gt; &quot;q&quot;", "<tag> \"q\""},
        {"<p>caf&eacute; \u00e9 &#x1F600;</p>", "caf\u00e9 \u00e9 \U0001F600"},
        {"<html><head><title>T</title><script>var a = '<b>';</script></head><body>B</body></html>", "TB"},
        {"<div><p>unclosed <b>tags", "unclosed tags"},
        {"<script>only</script>", ""},
        {"<", ""},  // the parser drops a lone "<"; there is no root element
    };
    for (const Case &c : cases) EXPECT_EQ(takeText(NoxText_removeHtml(c.html)), c.text) << c.html;
}

TEST(NoxTextHtml, CopiesTextWithoutMarkUp) {
    NoxText plain = NoxText_make("plain > text");
    // Paired with the release below, so plain is still held while the copy is compared with it.
    NoxText_retain(plain);
    NoxText copy = NoxText_removeHtml(plain);
    EXPECT_NE(copy, plain);
    EXPECT_EQ(takeText(copy), "plain > text");
    NoxText_release(plain);
    EXPECT_EQ(takeText(NoxText_removeHtml("")), "");
    EXPECT_EQ(NoxText_removeHtml(nullptr), nullptr);
}

TEST(NoxTextHtml, NeverFetchesExternalDocuments) {
    // Neither the document type nor the external entity is loaded: the address cannot be reached, and a
    // parser that tried would report it or wait.
    const char *html =
        "<!DOCTYPE html SYSTEM \"http://192.0.2.1/x.dtd\" [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<p>x&e;</p>";
    std::optional<std::string> text = takeText(NoxText_removeHtml(html));
    ASSERT_TRUE(text);
    // A Unix password file normally starts with the root entry, so "root:" here would mean the
    // entity was expanded. The check for x shows that the paragraph's own text survived.
    EXPECT_EQ(text->find("root:"), std::string::npos) << *text;
    EXPECT_NE(text->find('x'), std::string::npos) << *text;
}

TEST(NoxTextHtml, LogsXmlErrors) {
    xmlError error;
    memset(&error, 0, sizeof error);
    char message[] = "Something went wrong\n";
    error.message = message;
    error.line = 7;
    testing::internal::CaptureStderr();
    NoxXmlError(nullptr, &error);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("library/NoxTextHtml"), std::string::npos) << log;
    // The newline that ends the message has to be removed before the line number is added, or this
    // text would be split in two.
    EXPECT_NE(log.find("Error: Something went wrong (line 7)\n"), std::string::npos) << log;
}

/// Parses broken XML with libxml2's own reader, which reports through the installed handler.
std::string parseBrokenXml() {
    testing::internal::CaptureStderr();
    // The length 10 leaves out the terminator. A failed parse returns null, which xmlFreeDoc
    // accepts.
    xmlDoc *document = xmlReadMemory("<a><b></a>", 10, "broken.xml", nullptr, 0);
    xmlFreeDoc(document);
    return testing::internal::GetCapturedStderr();
}

TEST(NoxTextHtml, HandlesLibxml2ErrorsOnEveryThread) {
    std::string log = parseBrokenXml();
    EXPECT_NE(log.find("library/NoxTextHtml"), std::string::npos) << log;
    EXPECT_NE(log.find("(line 1)"), std::string::npos) << log;

    // libxml2 keeps its error handler per thread, so one set only on the main thread would not
    // serve this one. The join completes the write to threadLog before it is read.
    std::string threadLog;
    std::thread([&] { threadLog = parseBrokenXml(); }).join();
    EXPECT_NE(threadLog.find("library/NoxTextHtml"), std::string::npos) << threadLog;
}

}  // namespace
