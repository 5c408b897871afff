// The tree type: reading XML, property lists and JSON (malformed, hostile and oversized input included),
// writing XML and JSON, structure, XPath and item searches, summaries, JSON forms and reference counting.

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/heap/NoxHeap.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Values.h"
#include "type/NoxTree.h"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxText.h"
#include "type/list/NoxList_NoxTree.h"

namespace {

using test_support::logOf;
using test_support::take;

/// Holds a tree for the length of a test.
struct HeldTree {
    explicit HeldTree(NoxTree tree) : tree(tree) { NoxTree_retain(tree); }
    ~HeldTree() { NoxTree_release(tree); }
    HeldTree(const HeldTree &) = delete;
    HeldTree &operator=(const HeldTree &) = delete;
    operator NoxTree() const { return tree; }
    NoxTree tree;
};

/// A made text as a string, the text dropped.
std::string text(NoxText made) {
    NoxRetain(made);
    std::string result = made ? made : "(null)";
    NoxRelease(made);
    return result;
}

std::string xmlOf(NoxTree tree, bool indent = false) {
    return text(NoxTree_serializeAsXml(tree, indent));
}

std::string jsonOf(NoxTree tree, bool indent = false) {
    return text(NoxTree_serializeAsJson(tree, indent));
}

std::string nameOf(NoxTree tree) {
    return text(NoxTree_getName(tree));
}

NoxTree fromXml(const std::string &xml, bool keepWhitespace = false) {
    return NoxTree_makeFromXmlText(xml.c_str(), keepWhitespace);
}

NoxTree fromJson(const std::string &json) {
    return NoxTree_makeFromJsonText(json.c_str());
}

bool isEmpty(NoxTree tree) {
    return !tree.rootXmlNode && !tree.rootJson && !tree.children;
}

/// The names of the trees in a list, the list dropped.
std::vector<std::string> namesOf(NoxList_NoxTree list) {
    test_support::Held<NoxList_NoxTree> held(list);
    std::vector<std::string> names;
    NoxListForeach_NoxTree(list, [&](NoxTree tree) {
        names.push_back(nameOf(tree));
        return true;
    });
    return names;
}

/// The XML of each tree in a list, the list dropped.
std::vector<std::string> xmlsOf(NoxList_NoxTree list) {
    test_support::Held<NoxList_NoxTree> held(list);
    std::vector<std::string> xmls;
    NoxListForeach_NoxTree(list, [&](NoxTree tree) {
        xmls.push_back(xmlOf(tree));
        return true;
    });
    return xmls;
}

NoxDictionary_NoxText_NoxText dictionary(
    std::initializer_list<std::pair<const char *, const char *>> entries) {
    NoxDictionary_NoxText_NoxText made = NoxDictionaryCreate_NoxText_NoxText();
    for (const auto &[key, value] : entries)
        NoxDictionarySetKeyValue_NoxText_NoxText(made, NoxText_make(key), NoxText_make(value));
    return made;
}

/// A tree made with NoxTree_make; the dictionary is only read, so it is dropped here.
NoxTree make(const char *name, std::initializer_list<std::pair<const char *, const char *>> attributes = {},
             const char *content = nullptr, NoxList_NoxTree children = nullptr) {
    NoxDictionary_NoxText_NoxText made = dictionary(attributes);
    NoxDictionary_NoxText_NoxText_retain(made);
    NoxTree tree = NoxTree_make(name ? NoxText_make(name) : nullptr, made, content, children);
    NoxDictionary_NoxText_NoxText_release(made);
    return tree;
}

NoxList_NoxTree listOf(std::initializer_list<NoxTree> trees) {
    NoxList_NoxTree list = NoxListCreate_NoxTree();
    for (NoxTree tree : trees) NoxListAppendValue_NoxTree(list, tree);
    return list;
}

// ---- Reading XML

TEST(NoxTreeXml, ReadsElementsAttributesAndContent) {
    HeldTree tree(
        fromXml("<root a=\"1\" b=\"x &amp; y\">text<child>c1</child><child id=\"2\">c2</child>"
                "<![CDATA[<cd>]]></root>"));
    EXPECT_EQ(nameOf(tree), "root");
    EXPECT_EQ(text(NoxTree_getContent(tree, false)), "text<cd>");
    EXPECT_EQ(text(NoxTree_getContent(tree, true)), "textc1c2<cd>");
    EXPECT_EQ(text(NoxTree_getAttribute(tree, "b")), "x & y");
    EXPECT_EQ(text(NoxTree_getAttribute(tree, "missing")), "");

    NoxDictionary_NoxText_NoxText attributes = NoxTree_getAttributes(tree);
    NoxDictionary_NoxText_NoxText_retain(attributes);
    EXPECT_EQ(take(NoxList_NoxText_getString(attributes.keys)), R"(["a","b"])");
    EXPECT_EQ(take(NoxList_NoxText_getString(attributes.values)), R"(["1","x & y"])");
    NoxDictionary_NoxText_NoxText_release(attributes);

    EXPECT_EQ(namesOf(NoxTree_getChildren(tree)), (std::vector<std::string>{"child", "child"}));
    EXPECT_EQ(xmlOf(tree),
              "<root a=\"1\" b=\"x &amp; y\">text<child>c1</child><child id=\"2\">c2</child>"
              "<![CDATA[<cd>]]></root>");
}

TEST(NoxTreeXml, KeepsWhitespaceOnlyWhenAsked) {
    const std::string xml = "<a>\n  <b>x</b>\n</a>";
    HeldTree dropped(fromXml(xml, false)), kept(fromXml(xml, true));
    EXPECT_EQ(xmlOf(dropped), "<a><b>x</b></a>");
    EXPECT_EQ(xmlOf(kept), xml);
    EXPECT_EQ(text(NoxTree_getContent(kept, false)), "\n  \n");
    // The "xml" JSON form keeps whitespace.
    HeldTree fromForm(NoxTree_makeFromString(R"({"xml":"<a>\n <b/></a>"})"));
    EXPECT_EQ(xmlOf(fromForm), "<a>\n <b/></a>");
}

TEST(NoxTreeXml, EmptyAndMalformedTextGiveTheEmptyTree) {
    std::string log = logOf([] {
        EXPECT_TRUE(isEmpty(NoxTree_makeFromXmlText(nullptr, false)));
        EXPECT_TRUE(isEmpty(NoxTree_makeFromXmlText("", true)));
    });
    EXPECT_EQ(log, "") << "empty text is not an error";

    for (const char *malformed : {"   ", "<a>", "<a></b>", "plain text", "<a/><b/>", "<a x='1' x='2'/>",
                                  "<1a/>", "<a>&undeclared;</a>", "<?xml version=\"1.0\"?>"}) {
        SCOPED_TRACE(malformed);
        NoxTree tree{};
        log = logOf([&] { tree = fromXml(malformed); });
        EXPECT_TRUE(isEmpty(tree));
        EXPECT_NE(log.find("Error: Couldn't parse tree as XML"), std::string::npos) << log;
    }
}

/// A file whose contents must never show up in a tree.
class SecretFile {
public:
    SecretFile() {
        char pattern[] = "/tmp/nox-tree-secret-XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        const std::string secret = "TOP-SECRET-CONTENTS";
        if (write(fd, secret.data(), secret.size()) != static_cast<ssize_t>(secret.size())) ADD_FAILURE();
        close(fd);
        char dtdPattern[] = "/tmp/nox-tree-dtd-XXXXXX";
        const int dtd = mkstemp(dtdPattern);
        dtdPath_ = dtdPattern;
        const std::string declarations =
            "<!ENTITY e SYSTEM \"file://" + path_ + "\"><!ENTITY inner \"INNER-DTD\">";
        if (write(dtd, declarations.data(), declarations.size()) != static_cast<ssize_t>(declarations.size()))
            ADD_FAILURE();
        close(dtd);
    }
    ~SecretFile() {
        unlink(path_.c_str());
        unlink(dtdPath_.c_str());
    }
    const std::string &path() const { return path_; }
    const std::string &dtdPath() const { return dtdPath_; }

private:
    std::string path_, dtdPath_;
};

TEST(NoxTreeXml, NeverLoadsExternalEntitiesOrDtds) {
    SecretFile secret;
    const std::string attempts[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret.path() + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret.path() + "\">]><r a=\"x\"><s>&e;</s></r>",
        "<!DOCTYPE r SYSTEM \"file://" + secret.dtdPath() + "\"><r>&e;&inner;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secret.dtdPath() + "\"> %p;]><r>&e;&inner;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/secret\">]><r>&e;</r>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"file://" + secret.path() +
            "\" parse=\"text\"/></r>",
    };
    for (const std::string &xml : attempts) {
        SCOPED_TRACE(xml);
        for (bool keepWhitespace : {false, true}) {
            HeldTree tree(fromXml(xml, keepWhitespace));
            const std::string seen = text(NoxTree_getContent(tree, true)) + xmlOf(tree) + jsonOf(tree) +
                                     take(NoxTree_getSummary(tree)) +
                                     take(NoxTree_getInterprocessString(tree));
            EXPECT_EQ(seen.find("TOP-SECRET"), std::string::npos) << seen;
            EXPECT_EQ(seen.find("INNER-DTD"), std::string::npos) << seen;
        }
    }
}

TEST(NoxTreeXml, RefusesEntityExpansionBombs) {
    // Nested entities: ten levels of ten references, a billion "lol"s once expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "lol" + std::to_string(level);
        laughs += "<!ENTITY " + name + " \"";
        for (int i = 0; i < 10; ++i) laughs += "&" + previous + ";";
        laughs += "\">";
        previous = name;
    }
    std::string inContent = laughs + "]><lolz>&lol9;</lolz>";
    std::string inAttribute = laughs + "]><lolz a=\"&lol9;\"/>";

    // One large entity referenced many times: each reference looks harmless, together they make 20 MB.
    std::string wide = "<!DOCTYPE r [<!ENTITY e \"" + std::string(4000, 'x') + "\">]><r>";
    for (int i = 0; i < 5000; ++i) wide += "&e;";
    wide += "</r>";
    std::string wideAttributes = "<!DOCTYPE r [<!ENTITY e \"" + std::string(4000, 'x') + "\">]><r>";
    for (int i = 0; i < 5000; ++i) wideAttributes += "<s a=\"&e;\"/>";
    wideAttributes += "</r>";

    for (const std::string *bomb : {&inContent, &inAttribute, &wide, &wideAttributes}) {
        NoxTree tree{};
        const std::string log = logOf([&] { tree = fromXml(*bomb); });
        EXPECT_TRUE(isEmpty(tree)) << bomb->substr(0, 60);
        EXPECT_NE(log.find("Error: Couldn't parse tree as XML"), std::string::npos) << log.substr(0, 400);
    }

    // Modest entities are fine, and expand when content is read.
    HeldTree modest(fromXml("<!DOCTYPE r [<!ENTITY e \"hi\">]><r a=\"&e;!\">&e; &e;</r>"));
    EXPECT_EQ(text(NoxTree_getContent(modest, true)), "hi hi");
    EXPECT_EQ(text(NoxTree_getAttribute(modest, "a")), "hi!");
}

TEST(NoxTreeXml, DeepOrHugeDocumentsFailCleanly) {
    auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<a>";
        for (int i = 0; i < depth; ++i) xml += "</a>";
        return xml;
    };
    HeldTree shallow(fromXml(nested(200)));
    EXPECT_EQ(nameOf(shallow), "a");
    EXPECT_EQ(jsonOf(shallow).size(), 200 * 6 + 4u) << "{\"a\": ... null ... }";

    for (int depth : {300, 100000}) {
        NoxTree tree{};
        const std::string log = logOf([&] { tree = fromXml(nested(depth)); });
        EXPECT_TRUE(isEmpty(tree)) << depth;
        EXPECT_NE(log.find("Error: Couldn't parse tree as XML"), std::string::npos);
    }

    std::string huge = "<a>" + std::string(NoxTree_maxTextBytes, 'x') + "</a>";
    NoxTree tree{};
    const std::string log = logOf([&] { tree = fromXml(huge); });
    EXPECT_TRUE(isEmpty(tree));
    EXPECT_NE(log.find("Error: Couldn't parse tree as XML: the text is"), std::string::npos) << log;
}

// ---- Property lists

constexpr const char *plistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

TEST(NoxTreePropertyList, BoilsDownToElements) {
    const std::string plist =
        std::string(plistHeader) +
        "<plist version=\"1.0\"><dict>"
        "<key>Name</key><string>Glimmer</string>"
        "<key>Count</key><integer>3</integer>"
        "<key>On</key><true/>"
        "<key>List</key><array><real>1.5</real><false/><dict><key>k</key><date>2024</date></dict></array>"
        "<key>1st</key><string>x</string>"
        "</dict></plist>";
    HeldTree tree(fromXml(plist));
    EXPECT_EQ(nameOf(tree), "document");
    EXPECT_EQ(xmlOf(tree),
              "<document><Name>Glimmer</Name><Count>3</Count><On>true</On><List><item>1.5</item>"
              "<item>false</item><item><k>2024</k></item></List><item name=\"1st\">x</item>"
              "</document>");
    EXPECT_EQ(namesOf(NoxTree_getChildren(tree)),
              (std::vector<std::string>{"Name", "Count", "On", "List", "1st"}));
    EXPECT_EQ(jsonOf(tree), R"({"document":{"Name":"Glimmer","Count":"3","On":"true",)"
                            R"("List":{"item":["1.5","false",{"k":"2024"}]},"1st":"x"}})");

    // The https form of the identifier, and a top-level array.
    std::string https = plist;
    https.replace(https.find("http://"), 7, "https://");
    HeldTree secure(fromXml(https));
    EXPECT_EQ(nameOf(secure), "document");
    HeldTree array(fromXml(std::string(plistHeader) + "<plist><array><string>a</string></array></plist>"));
    EXPECT_EQ(xmlOf(array), "<document><item>a</item></document>");
}

TEST(NoxTreePropertyList, MalformedPropertyListsGiveTheEmptyTree) {
    struct Case {
        const char *body;
        const char *message;
    } cases[] = {
        {"<dict><key>a</key></dict>",
         "Error: Malformed property list XML: Expected a value element to follow the <key> element, but "
         "instead "
         "reached the end."},
        {"<dict><string>a</string><string>b</string></dict>",
         "Error: Malformed property list XML: Expected a <key> element, but found <string>."},
        {"<array><dict><key>a</key><string>x</string><integer>1</integer></dict></array>",
         "Error: Malformed property list XML: Expected a <key> element, but found <integer>."},
    };
    for (const Case &c : cases) {
        NoxTree tree{};
        const std::string log =
            logOf([&] { tree = fromXml(std::string(plistHeader) + "<plist>" + c.body + "</plist>"); });
        EXPECT_TRUE(isEmpty(tree)) << c.body;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// ---- Reading JSON

TEST(NoxTreeJson, TurnsJsonIntoElements) {
    struct Case {
        const char *json;
        const char *name;
        const char *xml;
    } cases[] = {
        {R"({"a":5})", "a", "<a>5</a>"},
        {R"({"a":1,"b":"x"})", "", "<document><a>1</a><b>x</b></document>"},
        {"[1,2]", "", "<document><item>1</item><item>2</item></document>"},
        {R"({"a":[1,2]})", "", "<document><a>1</a><a>2</a></document>"},
        {R"({"a":{"b":[true,null],"c":{},"d":[]}})", "a", "<a><b>true</b><b>null</b><c/></a>"},
        {R"({"a":[{"x":1},{"y":2}],"b":0})", "",
         "<document><a><x>1</x></a><a><y>2</y></a><b>0</b></document>"},
        {R"("s<&>")", "", "<document>s&lt;&amp;&gt;</document>"},
        {"null", "", "<document>null</document>"},
        {"2.50", "", "<document>2.50</document>"},
        {R"({"1x":"y"})", "1x", "<item name=\"1x\">y</item>"},
        {"[[1,2]]", "", "<document><item>[ 1, 2 ]</item></document>"},
        {"{}", "", "<document/>"},
        {R"({"a b":{"c":"d"}})", "a b", "<item name=\"a b\"><c>d</c></item>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        HeldTree tree(fromJson(c.json));
        EXPECT_EQ(nameOf(tree), c.name);
        EXPECT_EQ(xmlOf(tree), c.xml);
    }
}

TEST(NoxTreeJson, WritesBackTheJsonItWasReadFrom) {
    const char *json = R"({ "b": 1.50, "a": [ 1, 2, {"c": null} ] })";
    HeldTree tree(fromJson(json));
    nox::JsonRef parsed(json_tokener_parse(json));
    EXPECT_EQ(jsonOf(tree), json_object_to_json_string_ext(parsed.get(), JSON_C_TO_STRING_PLAIN));
    EXPECT_EQ(jsonOf(tree, true), json_object_to_json_string_ext(parsed.get(), JSON_C_TO_STRING_PRETTY));
    EXPECT_EQ(take(NoxTree_getInterprocessString(tree)),
              R"({"json":"{ \"b\": 1.50, \"a\": [ 1, 2, { \"c\": null } ] }"})");
}

TEST(NoxTreeJson, MalformedDeepAndHugeJsonGiveTheEmptyTree) {
    EXPECT_EQ(logOf([] { EXPECT_TRUE(isEmpty(NoxTree_makeFromJsonText(""))); }), "");
    EXPECT_TRUE(isEmpty(NoxTree_makeFromJsonText(nullptr)));
    std::string deep(NoxTree_maxJsonDepth + 1, '[');
    deep += std::string(NoxTree_maxJsonDepth + 1, ']');
    std::string huge = "\"" + std::string(NoxTree_maxTextBytes, 'x') + "\"";
    for (const std::string &json :
         {std::string("{\"a\":"), std::string("{a:1}"), std::string("[1 2]"), deep, huge}) {
        NoxTree tree{};
        const std::string log = logOf([&] { tree = fromJson(json); });
        EXPECT_TRUE(isEmpty(tree)) << json.substr(0, 40);
        EXPECT_NE(log.find("Error: Couldn't parse tree as JSON: "), std::string::npos) << log;
    }
    std::string deepButAllowed(NoxTree_maxJsonDepth - 1, '[');
    deepButAllowed += std::string(NoxTree_maxJsonDepth - 1, ']');
    HeldTree allowed(fromJson(deepButAllowed));
    EXPECT_FALSE(isEmpty(allowed));
}

// ---- Writing

TEST(NoxTreeWriting, JsonFromXml) {
    struct Case {
        const char *xml;
        const char *json;
    } cases[] = {
        {"<r a=\"1\"><c>x</c><c>y</c></r>", R"({"r":{"a":"1","c":["x","y"]}})"},
        {"<r/>", R"({"r":null})"},
        {"<r>t</r>", R"({"r":"t"})"},
        {"<r a=\"1\">t</r>", R"({"r":{"a":"1","content":"t"}})"},
        {"<r>t<b>u</b>v</r>", R"({"r":[{"content":"t"},{"b":"u"},{"content":"v"}]})"},
        {"<r><b>1</b><c/><b>2</b></r>", R"({"r":{"b":["1","2"],"c":null}})"},
        {"<r><b x=\"1\"><c>z</c></b></r>", R"({"r":{"b":{"x":"1","c":"z"}}})"},
        {"<r b=\"attr\"><b>elem</b></r>", R"({"r":{"b":["attr","elem"]}})"},
        {"<r>line\n\tbreak\r</r>", R"({"r":"linebreak"})"},
        {"<r>a<![CDATA[b]]></r>", R"({"r":{"content":["a","b"]}})"},
        // Namespace declarations are not attributes; names keep their prefixes.
        {"<p:r xmlns:p=\"urn:x\"><p:c>1</p:c></p:r>", R"({"p:r":{"p:c":"1"}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        HeldTree tree(fromXml(c.xml, true));
        EXPECT_EQ(jsonOf(tree), c.json);
    }
    HeldTree nameless(fromJson(R"({"a":1,"b":[{}]})"));
    // A tree read from JSON writes its own JSON; made again from its XML, the names are filled in.
    HeldTree reread(fromXml(xmlOf(nameless)));
    EXPECT_EQ(jsonOf(reread), R"({"document":{"a":"1","b":null}})");
}

TEST(NoxTreeWriting, IndentsAndNamesElementsSafely) {
    HeldTree tree(fromXml("<a><b>x</b><c/></a>"));
    EXPECT_EQ(xmlOf(tree, true), "<a>\n  <b>x</b>\n  <c/>\n</a>");

    struct Case {
        const char *name;
        const char *xml;
    } cases[] = {
        {"", "<document/>"},
        {nullptr, "<document/>"},
        {"1abc", "<item name=\"1abc\"/>"},
        // Text that would inject markup is only ever an attribute value.
        {"x y=\"1\"", "<item name=\"x y=&quot;1&quot;\"/>"},
        {"a><b", "<item name=\"a&gt;&lt;b\"/>"},
        {"ok:name", "<ok:name/>"},
    };
    for (const Case &c : cases) {
        HeldTree made(make(c.name));
        EXPECT_EQ(xmlOf(made), c.xml) << (c.name ? c.name : "(null)");
        HeldTree back(fromXml(xmlOf(made)));
        EXPECT_FALSE(isEmpty(back)) << "what is written reads back";
    }

    HeldTree content(make("n", {{"k", "v\"<&"}, {"bad name", "dropped"}, {"k", "second"}}, "a<b&c]]>"));
    std::string written;
    const std::string log = logOf([&] { written = xmlOf(content); });
    EXPECT_EQ(written, "<n k=\"v&quot;&lt;&amp;\">a&lt;b&amp;c]]&gt;</n>");
    EXPECT_NE(log.find("Warning: Leaving out the attribute 'bad name'"), std::string::npos) << log;
    EXPECT_EQ(text(NoxTree_getAttribute(content, "k")), "v\"<&");
}

TEST(NoxTreeWriting, ExplicitChildrenJoinTheirParent) {
    NoxList_NoxTree children = listOf({make("c1"), fromXml("<c2><d>z</d></c2>"), make("", {}, "t")});
    HeldTree parent(make("parent", {{"k", "v"}}, nullptr, children));
    EXPECT_EQ(xmlOf(parent), "<parent k=\"v\"><c1/><c2><d>z</d></c2><item>t</item></parent>");
    EXPECT_EQ(xmlOf(parent, true),
              "<parent k=\"v\">\n  <c1/>\n  <c2>\n    <d>z</d>\n  </c2>\n  <item>t</item>\n</parent>");
    EXPECT_EQ(jsonOf(parent), R"({"parent":{"k":"v","c1":null,"c2":{"d":"z"},"item":"t"}})");
    EXPECT_EQ(text(NoxTree_getContent(parent, true)), "zt");
    EXPECT_EQ(namesOf(NoxTree_getChildren(parent)), (std::vector<std::string>{"c1", "c2", ""}));

    // A parent with content keeps it before the children; children of one name gather in an array.
    NoxList_NoxTree twins = listOf({make("c", {}, "1"), make("c", {}, "2")});
    HeldTree withContent(make("p", {}, "txt", twins));
    EXPECT_EQ(xmlOf(withContent), "<p>txt<c>1</c><c>2</c></p>");
    EXPECT_EQ(jsonOf(withContent), R"({"p":{"content":"txt","c":["1","2"]}})");

    // Nested explicit children, written at their own levels.
    HeldTree outer(make("o", {}, nullptr, listOf({make("m", {}, nullptr, listOf({make("i")}))})));
    EXPECT_EQ(xmlOf(outer, true), "<o>\n  <m>\n    <i/>\n  </m>\n</o>");
    EXPECT_EQ(xmlOf(outer), "<o><m><i/></m></o>");
}

TEST(NoxTreeWriting, TheEmptyTree) {
    NoxTree empty = NoxTree_makeEmpty();
    EXPECT_TRUE(isEmpty(empty));
    EXPECT_EQ(xmlOf(empty), "");
    EXPECT_EQ(jsonOf(empty), "");
    EXPECT_EQ(nameOf(empty), "");
    EXPECT_EQ(text(NoxTree_getContent(empty, true)), "");
    EXPECT_EQ(text(NoxTree_getAttribute(empty, "a")), "");
    EXPECT_EQ(namesOf(NoxTree_getChildren(empty)).size(), 0u);
    EXPECT_EQ(NoxTree_getContainedValue(empty), nullptr);
    EXPECT_EQ(take(NoxTree_getSummary(empty)), "Empty tree");
    EXPECT_EQ(take(NoxTree_getInterprocessString(empty)), R"({"xml":""})");
    NoxDictionary_NoxText_NoxText attributes = NoxTree_getAttributes(empty);
    NoxDictionary_NoxText_NoxText_retain(attributes);
    EXPECT_EQ(NoxListGetCount_NoxText(attributes.keys), 0u);
    NoxDictionary_NoxText_NoxText_release(attributes);
}

TEST(NoxTreeWriting, ContainedValue) {
    struct Case {
        NoxTree (*read)(const std::string &);
        const char *input;
        const char *value;
    } cases[] = {
        {fromJson, R"({"a":{"b":1}})", R"({"b":1})"},
        {fromJson, R"({"a":1,"b":2})", "1"},
        {fromJson, "[1,2]", nullptr},
        {[](const std::string &xml) { return fromXml(xml); }, "<r><x>1</x></r>", R"({"x":"1"})"},
    };
    for (const Case &c : cases) {
        HeldTree tree(c.read(c.input));
        nox::JsonRef value(NoxTree_getContainedValue(tree));
        if (!c.value) {
            EXPECT_EQ(value.get(), nullptr) << c.input;
            continue;
        }
        EXPECT_STREQ(json_object_to_json_string_ext(value.get(), JSON_C_TO_STRING_PLAIN), c.value) << c.input;
    }
}

// ---- Searching

constexpr const char *library =
    "<lib><book id=\"1\" lang=\"en\"><title>A</title></book><book id=\"2\"><title>B</title>"
    "<note><![CDATA[cdata]]></note></book></lib>";

TEST(NoxTreeSearch, XPath) {
    HeldTree tree(fromXml(library));
    struct Case {
        const char *expression;
        std::vector<std::string> xmls;
    } cases[] = {
        {"/lib/book/title", {"<title>A</title>", "<title>B</title>"}},
        {"book/title", {"<title>A</title>", "<title>B</title>"}},
        {"//title/text()", {"<title>A</title>", "<title>B</title>"}},
        {"//book/@id", {"<book id=\"1\"/>", "<book id=\"2\"/>"}},
        {"//book[1]/@* | //book[1]", {"<book id=\"1\" lang=\"en\"/>"}},
        {"//book[@id=\u201C2\u201D]/title", {"<title>B</title>"}},
        {"//book[@lang=\u2018en\u2019]/title", {"<title>A</title>"}},
        {"//note/text()", {"<note><![CDATA[cdata]]></note>"}},
        {"count(//book)", {}},
        {"//missing", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(tree, c.expression)), c.xmls);
    }
    std::string log = logOf([&] { EXPECT_TRUE(xmlsOf(NoxTree_findItemsUsingXpath(tree, "///")).empty()); });
    EXPECT_NE(log.find("Error: Couldn't evaluate XPath expression '///'"), std::string::npos) << log;
    EXPECT_TRUE(xmlsOf(NoxTree_findItemsUsingXpath(NoxTree_makeEmpty(), "/")).empty());
}

TEST(NoxTreeSearch, XPathBelowTheDocumentRootStaysInsideTheTree) {
    HeldTree tree(fromXml(library));
    NoxList_NoxTree books = NoxTree_getChildren(tree);
    test_support::Held<NoxList_NoxTree> held(books);
    NoxTree second = NoxListGetValue_NoxTree(books, 2);
    // Absolute paths start at the tree's own level; results outside it are left out.
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(second, "/book/title")),
              (std::vector<std::string>{"<title>B</title>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(second, "//title")),
              (std::vector<std::string>{"<title>B</title>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(second, "title")),
              (std::vector<std::string>{"<title>B</title>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(second, "..")), (std::vector<std::string>{}));

    // A tree with explicit children is searched as the XML it writes.
    HeldTree parent(
        make("p", {}, nullptr, listOf({make("c", {{"n", "1"}}), fromXml("<c n=\"2\"><d/></c>")})));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(parent, "/p/c[@n='2']/d")),
              (std::vector<std::string>{"<d/>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsUsingXpath(parent, "//@n")),
              (std::vector<std::string>{"<c n=\"1\"/>", "<c n=\"2\"/>"}));
}

TEST(NoxTreeSearch, ItemsByNameAttributeAndContent) {
    HeldTree tree(fromXml(library));
    const NoxTextComparison equals{NoxTextComparison_Equals, true};
    const NoxTextComparison wildcard{NoxTextComparison_MatchesWildcard, false};
    const NoxTextComparison contains{NoxTextComparison_Contains, false};

    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithName(tree, "title", equals, true)),
              (std::vector<std::string>{"<title>A</title>", "<title>B</title>"}));
    EXPECT_TRUE(xmlsOf(NoxTree_findItemsWithName(tree, "title", equals, false)).empty())
        << "without descendants only the root and its children are tested";
    EXPECT_EQ(namesOf(NoxTree_findItemsWithName(tree, "B*", wildcard, false)),
              (std::vector<std::string>{"book", "book"}));
    EXPECT_EQ(namesOf(NoxTree_findItemsWithName(tree, "lib", equals, true)),
              (std::vector<std::string>{"lib"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithAttribute(tree, "lang", "EN", contains, true)).size(), 1u);
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithAttribute(tree, "missing", "", equals, false)).size(), 1u + 0u + 2u)
        << "an absent attribute compares as empty text";
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithContent(tree, "b", contains, true)),
              (std::vector<std::string>{"<title>B</title>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithContent(tree, "cdata", equals, true)),
              (std::vector<std::string>{"<note><![CDATA[cdata]]></note>"}));

    // Explicit children are searched as trees, each found child as itself.
    NoxList_NoxTree children =
        listOf({make("x", {}, "1"), make("y", {}, nullptr, listOf({make("x", {}, "2")}))});
    HeldTree parent(make("p", {}, nullptr, children));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithName(parent, "x", equals, true)),
              (std::vector<std::string>{"<x>1</x>", "<x>2</x>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithName(parent, "x", equals, false)),
              (std::vector<std::string>{"<x>1</x>"}));
    EXPECT_EQ(xmlsOf(NoxTree_findItemsWithName(parent, "y", equals, false)),
              (std::vector<std::string>{"<y><x>2</x></y>"}));
}

// ---- Summaries

TEST(NoxTreeSummary, NameAttributesContentAndChildren) {
    HeldTree tree(fromXml("<r a=\"1\">hi &amp; bye<c/></r>"));
    EXPECT_EQ(take(NoxTree_getSummary(tree)),
              "<div>name: <code>r</code></div>attributes: <table><tr><td><code>a</code></td><td> \u2192 "
              "<code>1</code></td></tr></table><div>content: <code>hi &amp; bye</code></div>1 child<ul>"
              "<li><code>c</code></li></ul>");

    std::string many = "<r";
    for (int i = 0; i < 7; ++i) many += " a" + std::to_string(i) + "=\"v\"";
    many += ">";
    for (int i = 0; i < 16; ++i) many += "<c" + std::to_string(i) + "/>";
    many += "</r>";
    HeldTree big(fromXml(many));
    const std::string summary = take(NoxTree_getSummary(big));
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = summary.find(needle); at != std::string::npos; at = summary.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<tr><td><code>"), 5u);
    EXPECT_EQ(count("<tr><td colspan=\"2\">\u2026</td></tr>"), 1u);
    EXPECT_NE(summary.find("16 children<ul>"), std::string::npos);
    EXPECT_EQ(count("<li><code>"), 15u);
    EXPECT_EQ(count("<li>\u2026</li>"), 1u);

    HeldTree nameless(fromJson(R"({"a":1,"b":2})"));
    EXPECT_EQ(take(NoxTree_getSummary(nameless)),
              "2 children<ul><li><code>a</code></li><li><code>b</code></li></ul>");
    HeldTree blankChild(make("p", {}, nullptr, listOf({make("  "), make("")})));
    EXPECT_EQ(take(NoxTree_getSummary(blankChild)),
              "<div>name: <code>p</code></div>2 children<ul><li>&nbsp;</li><li>&nbsp;</li></ul>");
}

// ---- JSON forms and reference counting

TEST(NoxTreeForms, InProcessFormUsesOnlyLiveAddresses) {
    HeldTree tree(fromJson(R"({"a":{"b":1}})"));
    NoxList_NoxTree children = listOf({make("c")});
    HeldTree withChildren(make("p", {}, nullptr, children));

    for (const NoxTree *original : {&tree.tree, &withChildren.tree}) {
        const std::string form = take(NoxTree_getString(*original));
        const NoxTree back = NoxTree_makeFromString(form.c_str());
        EXPECT_EQ(back.rootXmlNode, original->rootXmlNode) << form;
        EXPECT_EQ(back.rootJson, original->rootJson) << form;
        EXPECT_EQ(back.children, original->children) << form;
    }
    // A child element of a live document is found too.
    NoxList_NoxTree elementChildren = NoxTree_getChildren(tree);
    test_support::Held<NoxList_NoxTree> held(elementChildren);
    const NoxTree child = NoxListGetValue_NoxTree(elementChildren, 1);
    EXPECT_EQ(NoxTree_makeFromString(take(NoxTree_getString(child)).c_str()).rootXmlNode, child.rootXmlNode);

    // Addresses that are not live values of their kind read as null, never followed.
    int local = 0;
    const std::string bogus[] = {
        R"({"pointer":1,"jsonPointer":8,"childrenPointer":16})",
        "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(&local)) + "}",
        // The addresses of other kinds of live values: a document is not an element, a list not a JSON value.
        "{\"pointer\":" + std::to_string(reinterpret_cast<intptr_t>(tree.tree.rootXmlNode->doc)) +
            ",\"jsonPointer\":" + std::to_string(reinterpret_cast<intptr_t>(children)) +
            ",\"childrenPointer\":" + std::to_string(reinterpret_cast<intptr_t>(tree.tree.rootJson)) + "}",
        R"({"pointer":"text","jsonPointer":null})",
    };
    for (const std::string &form : bogus) {
        const NoxTree back = NoxTree_makeFromString(form.c_str());
        EXPECT_TRUE(isEmpty(back)) << form;
    }

    // Once the tree is gone, its old form reads as empty.
    std::string stale;
    {
        HeldTree gone(fromXml("<gone/>"));
        stale = take(NoxTree_getString(gone));
    }
    EXPECT_TRUE(isEmpty(NoxTree_makeFromString(stale.c_str())));
    for (const char *other : {"", "null", "[]", "{}", R"({"xml":5})", R"({"other":"<a/>"})"})
        EXPECT_TRUE(isEmpty(NoxTree_makeFromString(other))) << other;
}

TEST(NoxTreeForms, InterprocessFormRoundTrips) {
    HeldTree xml(fromXml("<a k=\"v\"><b>1</b></a>"));
    const std::string form = take(NoxTree_getInterprocessString(xml));
    EXPECT_EQ(form, R"({"xml":"<a k=\"v\"><b>1<\/b><\/a>"})");
    HeldTree back(NoxTree_makeFromString(form.c_str()));
    EXPECT_EQ(xmlOf(back), "<a k=\"v\"><b>1</b></a>");
    EXPECT_NE(back.tree.rootXmlNode, xml.tree.rootXmlNode);

    HeldTree json(fromJson(R"({"a":[1,2]})"));
    HeldTree jsonBack(NoxTree_makeFromString(take(NoxTree_getInterprocessString(json)).c_str()));
    EXPECT_EQ(jsonOf(jsonBack), R"({"a":[1,2]})");
    EXPECT_EQ(xmlOf(jsonBack), "<document><a>1</a><a>2</a></document>");

    NoxList_NoxTree list = listOf({fromXml("<x/>"), fromJson("[1]")});
    test_support::Held<NoxList_NoxTree> held(list);
    EXPECT_EQ(take(NoxList_NoxTree_getInterprocessString(list)), R"([{"xml":"<x\/>"},{"json":"[ 1 ]"}])");
    EXPECT_EQ(take(NoxList_NoxTree_getInterprocessString(nullptr)), "[]");
    EXPECT_NE(take(NoxList_NoxTree_getSummary(list)).find("List containing 2 items"), std::string::npos);
}

TEST(NoxTreeForms, TreesSharingADocumentHoldItTogether) {
    NoxTree tree = fromXml("<r><a>1</a><b>2</b></r>");
    const xmlDoc *document = tree.rootXmlNode->doc;
    NoxTree_retain(tree);
    EXPECT_EQ(NoxHeap_getReferenceCount(document), 1);

    NoxList_NoxTree children = NoxTree_getChildren(tree);
    NoxList_NoxTree_retain(children);
    EXPECT_EQ(NoxHeap_getReferenceCount(document), 3);
    NoxList_NoxTree found = NoxTree_findItemsUsingXpath(tree, "//b");
    NoxList_NoxTree_retain(found);

    // The parent let go: its children and search results still read their shared document.
    NoxTree_release(tree);
    EXPECT_EQ(xmlsOf(NoxListCopy_NoxTree(children)), (std::vector<std::string>{"<a>1</a>", "<b>2</b>"}));
    EXPECT_EQ(xmlOf(NoxListGetValue_NoxTree(found, 1)), "<b>2</b>");
    NoxList_NoxTree_release(children);
    EXPECT_TRUE(NoxHeap_isLive(document, nullptr));
    NoxList_NoxTree_release(found);
    EXPECT_FALSE(NoxHeap_isLive(document, nullptr));

    // A tree read from JSON holds its JSON value as well.
    NoxTree json = fromJson("[1]");
    NoxTree_retain(json);
    EXPECT_EQ(NoxHeap_getReferenceCount(json.rootJson), 1);
    NoxTree_release(json);
    EXPECT_FALSE(NoxHeap_isLive(json.rootJson, nullptr));
}

}  // namespace
