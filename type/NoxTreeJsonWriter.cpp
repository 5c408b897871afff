// Writing trees as JSON: the JSON a tree was read from, or JSON made from its XML.

#include <deque>
#include <unordered_set>
#include <vector>

#include "type/NoxTreeInternal.hh"
#include "type/NoxTypeConvention.hh"
#include "type/list/NoxList_NoxTree.h"

using namespace nox::tree;

namespace {

/// Adds a member; a key met again turns into an array of the values.
class JsonBuilder {
public:
    // Takes over the caller's reference to `value`, which may be null for JSON null; a value the
    // caller only borrows must be retained first. In an array container the key is not used, so
    // elements queued for a shared array are simply appended.
    void add(json_object *container, const std::string &key, json_object *value) {
        if (json_object_is_type(container, json_type_array)) {
            json_object_array_add(container, value);
            return;
        }
        // The lookup reports presence apart from the value, because an empty element is stored as
        // null and must still count as a first occurrence: null followed by "x" gives [null, "x"].
        json_object *existing = nullptr;
        if (!json_object_object_get_ex(container, key.c_str(), &existing)) {
            json_object_object_add(container, key.c_str(), value);
            return;
        }
        // Being an array is not enough to append to: the value of an element mixing text and
        // elements is itself an array. Such a value is one occurrence and gets wrapped, so a later
        // "x" gives [[...], "x"].
        if (existing && gathered_.count(existing)) {
            json_object_array_add(existing, value);
            return;
        }
        json_object *array = json_object_new_array();
        // Retained because storing the new array under the key below drops the object's reference
        // to the old value.
        json_object_array_add(array, json_object_get(existing));
        json_object_array_add(array, value);
        gathered_.insert(array);
        json_object_object_add(container, key.c_str(), array);
    }

private:
    // Arrays made by `add` to gather repeated keys, known by address only; the JSON containing
    // them holds the references.
    std::unordered_set<const json_object *> gathered_;
};

/// A text as stored in JSON: without backspace, form feed, line feed, carriage return and tab.
json_object *jsonString(const std::string &text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text)
        if (c != '\b' && c != '\f' && c != '\n' && c != '\r' && c != '\t') cleaned += c;
    return json_object_new_string_len(cleaned.c_str(), static_cast<int>(cleaned.size()));
}

// The result is never empty, which `jsonOfXml` relies on: there an empty item name marks a text.
std::string elementName(const xmlNode *element, bool isRoot) {
    std::string name = qualifiedName(element);
    if (element->name && *element->name) return name;
    return isRoot ? "document" : "item";
}

/// {name: value} of the element and everything below it, visited breadth first.
json_object *jsonOfXml(xmlNode *rootElement, bool asRoot, JsonBuilder &builder) {
    json_object *result = json_object_new_object();
    // An element still to be converted and where its value goes. The container is borrowed and
    // already hangs in the result, so it stays alive while the visit waits.
    struct Visit {
        xmlNode *element;
        json_object *container;
        std::string name;
    };
    std::deque<Visit> pending{{rootElement, result, elementName(rootElement, asRoot)}};
    while (!pending.empty()) {
        // Moved out before the pop, which destroys the queue's front entry.
        Visit visit = std::move(pending.front());
        pending.pop_front();

        struct Item {
            std::string name;  // empty for a text
            bool isText;
            std::string text;
            xmlNode *element;
        };
        std::vector<Item> items;
        bool hasText = false, hasElements = false;
        for (xmlAttr *attribute = visit.element->properties; attribute; attribute = attribute->next)
            items.push_back({qualifiedName(attribute), true, attributeValue(attribute), nullptr});
        for (xmlNode *child = visit.element->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                items.push_back({"", true, child->content ? chars(child->content) : "", nullptr});
                hasText = true;
            } else if (child->type == XML_ELEMENT_NODE) {
                items.push_back({elementName(child, false), false, "", child});
                hasElements = true;
            }
        }

        if (items.empty()) {
            builder.add(visit.container, visit.name, nullptr);
            continue;
        }
        if (items.size() == 1 && items[0].isText && items[0].name.empty()) {
            builder.add(visit.container, visit.name, jsonString(items[0].text));
            continue;
        }
        // Text beside elements needs an array to keep document order: `<p id="1">Hi <b>x</b></p>`
        // becomes {"p": [{"id": "1"}, {"content": "Hi "}, {"b": "x"}]}.
        const bool asArray = hasText && hasElements;
        json_object *value = asArray ? json_object_new_array() : json_object_new_object();
        // Attached while still empty; the steps below and later visits fill it through the
        // borrowed pointer.
        builder.add(visit.container, visit.name, value);

        std::vector<bool> grouped(items.size(), false);
        for (size_t i = 0; i < items.size(); ++i) {
            if (grouped[i]) continue;
            std::vector<size_t> group{i};
            grouped[i] = true;
            // Gathers later items of the same name, stopping at the next text so that nothing
            // moves across it: `<a><b/>x<b/></a>` keeps two separate "b" entries around "x".
            if (!items[i].name.empty())
                for (size_t j = i + 1; j < items.size() && !items[j].name.empty(); ++j)
                    if (!grouped[j] && items[j].name == items[i].name) {
                        group.push_back(j);
                        grouped[j] = true;
                    }
            const std::string key = items[i].name.empty() ? "content" : items[i].name;
            json_object *target = value;
            if (asArray) {
                target = json_object_new_object();
                json_object_array_add(value, target);
            }
            if (group.size() == 1) {
                const Item &item = items[i];
                if (item.isText)
                    builder.add(target, key, jsonString(item.text));
                else
                    pending.push_back({item.element, target, key});
                continue;
            }
            // Attributes come before elements in `items`, and queued elements are visited in
            // order, so adding the texts now and the elements later preserves the order: `<a
            // b="1"><b>2</b><b>3</b></a>` gives "b": ["1", "2", "3"].
            json_object *array = json_object_new_array();
            builder.add(target, key, array);
            for (size_t member : group)
                if (items[member].isText) json_object_array_add(array, jsonString(items[member].text));
            for (size_t member : group)
                if (!items[member].isText) pending.push_back({items[member].element, array, key});
        }
    }
    return result;
}

/// The JSON made from a tree's XML, with its explicit children merged into the root's value.
json_object *jsonOfTree(const NoxTree &tree, bool asRoot, JsonBuilder &builder) {
    if (!tree.rootXmlNode) return nullptr;
    json_object *result = jsonOfXml(tree.rootXmlNode, asRoot, builder);
    if (!tree.children || !NoxListGetCount_NoxTree(tree.children)) return result;

    std::string rootKey;
    json_object *rootValue = nullptr;
    // `jsonOfXml` puts exactly one member in its result, so the first one is the root's name and
    // value.
    forEachMember(result, [&](const char *key, json_object *value) {
        rootKey = key;
        rootValue = value;
        return false;
    });
    // Children need an object (or the array of a mixed element) to go into.
    if (!json_object_is_type(rootValue, json_type_object) &&
        !json_object_is_type(rootValue, json_type_array)) {
        json_object *holder = json_object_new_object();
        // Retained because replacing the member on the next line releases the old value. Root text
        // "hi" with an explicit child `<b/>` ends as {"content": "hi", "b": null}; a null root
        // value leaves no "content".
        if (rootValue) json_object_object_add(holder, "content", json_object_get(rootValue));
        json_object_object_add(result, rootKey.c_str(), holder);
        rootValue = holder;
    }
    NoxListForeach_NoxTree(tree.children, [&](NoxTree child) {
        // The same builder serves every child, so a third child of one name joins the array made
        // for the second. An empty child tree yields null and adds nothing.
        json_object *childJson = jsonOfTree(child, false, builder);
        if (!childJson) return true;
        if (json_object_is_type(rootValue, json_type_array)) {
            json_object_array_add(rootValue, json_object_get(childJson));
        } else {
            forEachMember(childJson, [&](const char *key, json_object *member) {
                // The member moves up into the root's value and needs its own reference, since
                // `childJson` is dropped afterwards.
                builder.add(rootValue, key, json_object_get(member));
                return true;
            });
        }
        json_object_put(childJson);
        return true;
    });
    return result;
}

}  // namespace

extern "C" NoxText NoxTree_serializeAsJson(NoxTree tree, bool indent) {
    const int flags = indent ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
    if (tree.rootJson) return NoxText_make(json_object_to_json_string_ext(tree.rootJson, flags));
    if (!tree.rootXmlNode) return NoxText_make("");
    JsonBuilder builder;
    // Holds the JSON until the text is made: the string json-c returns belongs to the object it
    // was printed from.
    nox::JsonRef json(jsonOfTree(tree, true, builder));
    return NoxText_make(json_object_to_json_string_ext(json.get(), flags));
}
