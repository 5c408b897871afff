// Port matching and values checked against a port's type.

#include "tools/glimmerpane-ctl/CtlPorts.hh"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "tools/glimmerpane-ctl/CtlExit.hh"
#include "tools/glimmerpane-ctl/CtlJson.hh"

namespace nox::ctl {

namespace {

// Levenshtein distance that ignores case, kept in two rows: previous[j] is the cost of turning the
// characters of `a` handled so far into the first j of `b`. "Gian" and "gain" are 2 apart: the G
// costs nothing, the two middle letters are replaced.
size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            bool same = tolower(static_cast<unsigned char>(a[i - 1])) ==
                        tolower(static_cast<unsigned char>(b[j - 1]));
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
        }
        // The finished row becomes `previous`, which is why the result is read from there. With an
        // empty `a` the loop never runs and the first row answers b.size().
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast.
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<std::string> closestPorts(const std::string &name, const std::vector<Port> &ports) {
    std::vector<std::pair<size_t, std::string>> scored;
    for (const Port &port : ports) {
        size_t distance = editDistance(name, port.identifier);
        // A port named without its node ("brightness") or with the wrong case is close, too.
        if (!name.empty() && lower(port.identifier).find(lower(name)) != std::string::npos) distance = 0;
        scored.emplace_back(distance, port.identifier);
    }
    // Pairs sort by distance and then by name, so equally close ports come in a fixed order
    // whatever the program's order was.
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> names;
    // Longer names may differ more: 12 characters allow a distance of 6, while 4 characters still
    // allow 3.
    size_t limit = std::max<size_t>(3, name.size() / 2);
    for (const auto &[distance, identifier] : scored)
        if (distance <= limit && names.size() < 3) names.push_back(identifier);
    return names;
}

std::string unknownPortMessage(const std::string &name, const std::vector<Port> &ports) {
    std::string message = "No port \"" + name + "\".";
    std::vector<std::string> close = closestPorts(name, ports);
    if (!close.empty()) {
        message += " Did you mean ";
        // Two names read "a or b", three read "a, b or c"; the test for the first name comes
        // first, so a single one gets no separator.
        for (size_t i = 0; i < close.size(); ++i)
            message += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") + close[i];
        message += "?";
    }
    message += " (`glimmerpane-ctl ports` lists them all.)";
    return message;
}

namespace {

struct TypeHint {
    const char *description;
    json_type kind;  ///< the JSON kind the type reads, or json_type_null for any
    // Set for types that also take a number written with a fraction part, as long as that part is
    // zero.
    bool integer = false;
};

// A type not listed here gets json_type_null, which lets any JSON value through, so a new type
// works without an entry but is not checked for its kind.
TypeHint typeHint(const std::string &type) {
    if (type == "NoxReal") return {"a number, such as 0.5", json_type_double};
    if (type == "NoxInteger") return {"a whole number, such as 3", json_type_int, true};
    if (type == "NoxBoolean") return {"true or false", json_type_boolean};
    if (type == "NoxText") return {"a text in double quotes, such as '\"Studio\"'", json_type_string};
    if (type == "NoxColor")
        return {"a colour, such as '{\"r\":1,\"g\":0.5,\"b\":0,\"a\":1}'", json_type_object};
    if (type == "NoxPoint2d") return {"a point, such as '{\"x\":0,\"y\":0}'", json_type_object};
    if (type == "NoxVideoInputDevice")
        return {"a camera, such as '{\"matchType\":\"id-name\",\"id\":\"\",\"name\":\"My Camera\"}'",
                json_type_object};
    if (type == "NoxGradientNoise")
        return {"a noise kind in double quotes, such as '\"perlin\"'", json_type_string};
    // Matches the start of the name only, so all list types share one hint; the elements are not
    // checked.
    if (type.rfind("NoxList_", 0) == 0) return {"a list in brackets, such as '[...]'", json_type_array};
    return {"its JSON form", json_type_null};
}

}  // namespace

std::string checkedValue(const Port &port, const std::string &text) {
    TypeHint hint = typeHint(port.type);
    std::string wants = port.identifier + " wants " + (port.type.empty() ? "a value" : "a " + port.type) +
                        ": " + hint.description + ".";
    std::optional<JsonRef> value = parseJson(text);
    if (!value) {
        std::string message = "'" + text + "' is not JSON. " + wants;
        if (hint.kind == json_type_string) message += " (Quote texts for the shell: '\"" + text + "\"'.)";
        fail(message, exitUsage);
    }
    // JSON null has the kind json_type_null, so it fits only a type without a listed kind.
    json_type kind = json_object_get_type(value->get());
    // json-c reads 1 as an integer, so a port that wants a real number must accept that kind as
    // well as 0.5.
    bool fits = hint.kind == json_type_null || kind == hint.kind ||
                (hint.kind == json_type_double && kind == json_type_int);
    // 3.0 is read as a double but equals its floor and passes; 3.5 has the floor 3 and is refused.
    if (hint.integer && kind == json_type_double) {
        double number = json_object_get_double(value->get());
        fits = std::floor(number) == number;
    }
    // `set` calls this before its request, so a value that doesn't fit never reaches the program.
    if (!fits) fail("'" + text + "' doesn't fit. " + wants, exitUsage);
    return compactJson(value->get());
}

}  // namespace nox::ctl
