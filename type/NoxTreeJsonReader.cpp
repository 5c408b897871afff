// Reading trees from JSON, within the size and depth limits.

#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "type/NoxTreeInternal.hh"
#include "type/NoxTypeConvention.hh"

using namespace nox::tree;

namespace {

/// Parses JSON text within the depth limit; null with a description of the problem on failure.
json_object *parseJson(const char *text, size_t length, std::string &error) {
    std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tokener(
        json_tokener_new_ex(NoxTree_maxJsonDepth), &json_tokener_free);
    if (!tokener) {
        error = "out of memory";
        return nullptr;
    }
    // The terminating zero is handed over too: it ends a number or literal at the end of the text.
    json_object *json = json_tokener_parse_ex(tokener.get(), text, static_cast<int>(length + 1));
    json_tokener_error status = json_tokener_get_error(tokener.get());
    if (status != json_tokener_success) {
        json_object_put(json);
        // Text that ends inside a value reports "continue": it is incomplete.
        error = status == json_tokener_continue ? "unexpected end of data" : json_tokener_error_desc(status);
        return nullptr;
    }
    return json;
}

/// The text an element read from a JSON value holds.
std::string jsonText(json_object *value) {
    if (!value) return "null";
    if (json_object_is_type(value, json_type_string))
        return std::string(json_object_get_string(value),
                           static_cast<size_t>(json_object_get_string_len(value)));
    return json_object_get_string(value);
}

}  // namespace

namespace nox::tree {

NoxTree readJson(const char *text) {
    if (!text || !*text) return NoxTree_makeEmpty();
    const size_t length = strlen(text);
    if (length > NoxTree_maxTextBytes || length > static_cast<size_t>(INT32_MAX)) {
        NOX_TREE_LOG(NoxLogError,
                     "Couldn't parse tree as JSON: the text is %zu bytes long, more than the %zu allowed",
                     length, NoxTree_maxTextBytes);
        return NoxTree_makeEmpty();
    }
    std::string error;
    nox::JsonRef value(parseJson(text, length, error));
    if (!value && !error.empty()) {
        NOX_TREE_LOG(NoxLogError, "Couldn't parse tree as JSON: %s", error.c_str());
        return NoxTree_makeEmpty();
    }

    // A single-member object whose value is not an array names the root; anything else hangs below a
    // wrapper object, whose members make elements with empty names (an array below two wrappers, so that
    // its items become children of the root).
    std::vector<nox::JsonRef> wrappers;
    std::unordered_set<const json_object *> wrapperSet;
    auto wrap = [&](json_object *inner) {
        json_object *wrapper = json_object_new_object();
        json_object_object_add(wrapper, "", json_object_get(inner));
        wrappers.emplace_back(wrapper);
        wrapperSet.insert(wrapper);
        return wrapper;
    };
    json_object *top = value.get();
    bool usedAsIs = json_object_is_type(top, json_type_object) && json_object_object_length(top) == 1;
    forEachMember(top, [&](const char *, json_object *member) {
        usedAsIs = usedAsIs && !json_object_is_type(member, json_type_array);
        return true;
    });
    if (!usedAsIs) top = json_object_is_type(top, json_type_array) ? wrap(wrap(top)) : wrap(top);

    Document document(xmlNewDoc(xml("1.0")));
    xmlNode *root = nullptr;
    std::deque<std::pair<json_object *, xmlNode *>> pending{{top, nullptr}};
    while (!pending.empty()) {
        // Named variables, not a structured binding: the lambdas below capture them (clang 14 can't).
        json_object *current = pending.front().first;
        xmlNode *element = pending.front().second;
        pending.pop_front();
        if (json_object_is_type(current, json_type_object)) {
            const bool isWrapper = wrapperSet.count(current) != 0;
            forEachMember(current, [&](const char *key, json_object *member) {
                const char *name = isWrapper ? "" : key;
                auto makeElement = [&]() -> xmlNode * {
                    xmlNode *made = xmlNewDocNode(document.get(), nullptr, xml(name), nullptr);
                    if (element) {
                        xmlAddChild(element, made);
                    } else if (!root) {
                        root = made;
                        xmlDocSetRootElement(document.get(), made);
                    } else {
                        xmlFreeNode(made);  // a second top-level element cannot happen after wrapping
                        return nullptr;
                    }
                    return made;
                };
                if (json_object_is_type(member, json_type_array)) {
                    const size_t count = json_object_array_length(member);
                    for (size_t i = 0; i < count; ++i)
                        if (xmlNode *made = makeElement())
                            pending.emplace_back(json_object_array_get_idx(member, i), made);
                } else if (xmlNode *made = makeElement()) {
                    pending.emplace_back(member, made);
                }
                return true;
            });
        } else if (element) {
            const std::string content = jsonText(current);
            xmlNodeAddContentLen(element, xml(content.c_str()), static_cast<int>(content.size()));
        }
    }
    if (!root) return NoxTree_makeEmpty();

    // The tree keeps its own parse of the text, untouched by the wrapping above.
    json_object *rootJson = parseJson(text, length, error);
    registerDocument(document.release());
    if (rootJson) NoxRegister(rootJson, dropJson);
    return NoxTree{root, rootJson, nullptr};
}

}  // namespace nox::tree

extern "C" NoxTree NoxTree_makeFromJsonText(NoxText jsonText) {
    return readJson(jsonText);
}
