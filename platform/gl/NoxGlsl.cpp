// Shader compilation with the snippet library, program linking, and their caches.

#include "gpu/NoxGlsl.hh"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "platform/gl/NoxGlPoolPrivate.hh"
#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"

/// The snippet files, compiled in (generated from platform/gl/glsl/ at build time).
const std::map<std::string, const char *> &NoxGlsl_embeddedSnippets();

namespace {

// ---- Source text helpers

std::vector<std::string> splitLines(const std::string &text) {
    // A newline ends a line instead of separating two, so "a\nb\n" gives "a" and "b" with no empty
    // third line, while the empty line in "a\n\nb" is kept. Empty text gives no lines. Line i of
    // the text is element i - 1, which the numbering in appendLines relies on.
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string &line) {
    // The carriage return counts as blank, so sources with CRLF line ends have their directives
    // recognised too.
    const auto begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    const auto end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
}

/// The directive of a preprocessor line ("version", "include", …), or "".
std::string directiveOf(const std::string &line) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] != '#') return "";
    // Blanks may stand between the '#' and the word: "#  version 150" gives "version". The word
    // ends at the first character that isn't a letter.
    size_t i = 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && isalpha(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(start, i - start);
}

/// The file named by an `#include "name"` or `#include <name>` line.
bool includedName(const std::string &line, std::string &name) {
    if (directiveOf(line) != "include") return false;
    const std::string text = trimmed(line);
    // The search starts after the seven letters of "include". For `#include "a.glsl"` the word is
    // found at 1, the search starts at 8, the quote is at 9 and the name is a.glsl.
    const auto open = text.find_first_of("\"<", text.find("include") + 7);
    if (open == std::string::npos) return false;
    const char close = text[open] == '"' ? '"' : '>';
    const auto end = text.find(close, open + 1);
    if (end == std::string::npos) return false;
    name = text.substr(open + 1, end - open - 1);
    return true;
}

// Takes the number of the first #version line, so "#version 150 compatibility" gives 150. Without
// one the answer is 110, the version GLSL assumes for a source that names none.
int versionOf(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        if (directiveOf(line) != "version") continue;
        const std::string text = trimmed(line);
        const auto digits = text.find_first_of("0123456789");
        return digits == std::string::npos ? 110 : atoi(text.c_str() + digits);
    }
    return 110;
}

/// Snippet n's lines are numbered from n × snippetLineBase + 1, so that a compiler message tells them from
/// the including source's lines even where the compiler doesn't report source string numbers (Mesa
/// doesn't). Including sources are taken to have fewer lines than this.
constexpr int snippetLineBase = 100000;

/// A `#line` directive after which the next line is `nextLine` of source string `sourceNumber`. Before
/// GLSL 3.30 the directive names the line before the next one.
std::string lineDirective(int nextLine, int sourceNumber, int version) {
    return "#line " + std::to_string(version < 330 ? nextLine - 1 : nextLine) + " " +
           std::to_string(sourceNumber);
}

// The state of one run of expand, shared by appendLines and appendSnippet as they call each other.
// `included` lets a snippet in once, and `failed` stays set while the expansion goes on, so that
// one run reports the other missing includes as well.
struct Expansion {
    int stage;
    int version;
    NoxShaderIssues *issues;
    std::set<std::string> included;
    std::vector<std::string> snippetNames;  // source string n + 1 is snippetNames[n]
    std::vector<std::string> extensions;    // `#extension` lines of snippets, moved below #version
    bool failed = false;
};

// Problems go to the caller's collector if there is one, and otherwise to the log, so passing null
// issues doesn't silence them.
void report(NoxShaderIssues *issues, int stage, int line, const std::string &message) {
    if (issues) {
        issues->addIssue(stage, line, message);
        return;
    }
    static const char *const stageNames[] = {"vertex", "geometry", "fragment"};
    const char *stageName = stage >= 0 && stage <= 2 ? stageNames[stage] : "unknown";
    if (line == NoxShaderIssues::NoLine)
        NOX_LOG(NoxLogError, "In the %s shader: %s", stageName, message.c_str());
    else
        NOX_LOG(NoxLogError, "In the %s shader, line %d: %s", stageName, line, message.c_str());
}

/// Appends the snippet's lines, with its own includes resolved, as source string `sourceNumber`.
void appendSnippet(Expansion &expansion, const std::string &name, int includingLine, int includingSource,
                   std::vector<std::string> &output);

/// Appends `lines` of source string `sourceNumber`, resolving includes. `firstLine` is the number of
/// lines[0].
void appendLines(Expansion &expansion, const std::vector<std::string> &lines, size_t from, int firstLine,
                 int sourceNumber, std::vector<std::string> &output) {
    for (size_t i = from; i < lines.size(); ++i) {
        // The number a compiler would give this line. It must agree with the last #line directive
        // put into `output`, so each branch below either adds exactly one line for the one it
        // takes or restores the numbering.
        const int lineNumber = firstLine + static_cast<int>(i - from);
        std::string name;
        if (includedName(lines[i], name)) {
            // A repeated include becomes one empty line. This keeps the count of lines and needs
            // no #line directive.
            if (expansion.included.count(name)) {
                output.push_back("");
                continue;
            }
            appendSnippet(expansion, name, lineNumber, sourceNumber, output);
            output.push_back(lineDirective(lineNumber + 1, sourceNumber, expansion.version));
            continue;
        }
        // GLSL wants extensions before other code, but a snippet lands in the middle of the body.
        // Its extension lines are set aside for expand to put near the top, and an empty line
        // holds their place in the numbering. The source's own extension lines come before the
        // body and don't reach this loop.
        if (sourceNumber > 0 && directiveOf(lines[i]) == "extension") {
            expansion.extensions.push_back(trimmed(lines[i]));
            output.push_back("");
            continue;
        }
        output.push_back(lines[i]);
    }
}

void appendSnippet(Expansion &expansion, const std::string &name, int includingLine, int includingSource,
                   std::vector<std::string> &output) {
    const char *text = NoxGlsl_getSnippet(name.c_str());
    if (!text) {
        const std::string message = "Couldn't find the include file \"" + name + "\".";
        if (includingSource == 0)
            report(expansion.issues, expansion.stage, includingLine, message);
        else
            report(expansion.issues, expansion.stage, NoxShaderIssues::NoLine,
                   expansion.snippetNames[includingSource - 1] + ":" +
                       std::to_string(includingLine % snippetLineBase) + ": " + message);
        expansion.failed = true;
        return;
    }
    // Must happen before the snippet's own lines are expanded: a snippet that includes itself,
    // directly or through another, then meets its name here and the recursion ends.
    expansion.included.insert(name);
    expansion.snippetNames.push_back(name);
    // Taken after the name is added, so snippets count from 1 and 0 remains the source itself. The
    // first snippet's lines start at 100001, the second's at 200001.
    const int sourceNumber = static_cast<int>(expansion.snippetNames.size());
    const int firstLine = sourceNumber * snippetLineBase + 1;
    output.push_back(lineDirective(firstLine, sourceNumber, expansion.version));
    appendLines(expansion, splitLines(text), 0, firstLine, sourceNumber, output);
}

// Searches the plain text, so a mention in a comment counts as a use as well. A source that
// declares either name itself, in the spelling looked for here, is left alone, since the automatic
// include would be added on top of its own declaration.
bool usesImageSampling(const std::string &source) {
    return (source.find("VVSAMPLER_2D") != std::string::npos ||
            source.find("isf_FragNormCoord") != std::string::npos) &&
           source.find("vec4 VVSAMPLER_2D") == std::string::npos &&
           source.find("#define isf_FragNormCoord") == std::string::npos;
}

/// Expands the source; also answers the snippet names, for reporting problems in them.
bool expand(const std::string &source, int stage, NoxShaderIssues *issues, std::string &expanded,
            std::vector<std::string> *snippetNames) {
    std::vector<std::string> lines = splitLines(source);

    // Geometry stages compile as GLSL 1.50 compatibility, where the snippets' geometry syntax exists.
    std::vector<std::string> header;  // lines put before the source, outside its numbering
    // A geometry source without a #version line counts as 110 and is raised as well.
    if (stage == NoxShaderIssues::Geometry && versionOf(lines) < 150) {
        bool hasVersion = false;
        // Lines are replaced in place, not removed, so that the numbers in compiler messages still
        // fit the caller's source.
        for (std::string &line : lines) {
            const std::string directive = directiveOf(line);
            if (directive == "version" && !hasVersion) {
                line = "#version 150 compatibility";
                hasVersion = true;
            } else if (directive == "extension" && line.find("geometry_shader4") != std::string::npos) {
                line = "";
            }
        }
        if (!hasVersion) header = {"#version 150 compatibility", lineDirective(1, 0, 150)};
    }

    // `lines` still has no version where a header was made, so versionOf would answer 110 and the
    // #line directives would be worked out for the wrong version; 150 is given directly.
    Expansion expansion{stage, header.empty() ? versionOf(lines) : 150, issues, {}, {}, {}};

    // The version and extension directives stay first (GLSL wants them before any code, comments may come
    // before them); snippet extensions and automatic includes go right after the last of them.
    size_t bodyStart = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string directive = directiveOf(lines[i]);
        if (directive == "version" || directive == "extension") bodyStart = i + 1;
    }

    std::vector<std::string> body;
    if (usesImageSampling(source)) {
        bool includesIt = false;
        // An include written by the author keeps its place; adding the snippet here first would
        // turn that line into an empty one.
        for (const std::string &line : lines) {
            std::string name;
            if (includedName(line, name) && name == "NoxGlslAlpha.glsl") includesIt = true;
        }
        if (!includesIt) {
            appendSnippet(expansion, "NoxGlslAlpha.glsl", 0, 0, body);
            // The added snippet has no line of its own in the source, so numbering resumes at the
            // body's first line, bodyStart + 1.
            body.push_back(lineDirective(static_cast<int>(bodyStart) + 1, 0, expansion.version));
        }
    }
    appendLines(expansion, lines, bodyStart, static_cast<int>(bodyStart) + 1, 0, body);
    // `expanded` and `snippetNames` are left untouched on failure. The reasons have already been
    // reported by appendSnippet.
    if (expansion.failed) return false;

    std::ostringstream text;
    for (const std::string &line : header) text << line << '\n';
    for (size_t i = 0; i < bodyStart; ++i) text << lines[i] << '\n';
    // Snippet extensions are only known once the body has been expanded, which is why the body is
    // built first and written last. Lines with the same text are written once, in the order they
    // were met.
    if (!expansion.extensions.empty()) {
        std::set<std::string> seen;
        for (const std::string &extension : expansion.extensions)
            if (seen.insert(extension).second) text << extension << '\n';
        // The extension lines written above aren't in the source, so the count is set back to the
        // body's first line.
        text << lineDirective(static_cast<int>(bodyStart) + 1, 0, expansion.version) << '\n';
    }
    for (const std::string &line : body) text << line << '\n';
    // The order is header, the source's directives, snippet extensions, then the body.
    expanded = text.str();
    if (snippetNames) *snippetNames = expansion.snippetNames;
    return true;
}

// ---- Compiler messages

/// Parses one line of an info log in the forms of Mesa ("0:12(5): error: …"), NVIDIA ("0(12) : error …")
/// and others ("ERROR: 0:12: …").
bool parseLogLine(const std::string &line, int &sourceNumber, int &lineNumber, std::string &message) {
    // sscanf doesn't count %n in its result, so the three numbers can match although the text
    // after them doesn't. Only a `consumed` above 0 shows that the whole prefix was there. The
    // outputs are written only on a match.
    int source = 0, number = 0, column = 0, consumed = 0;
    if (sscanf(line.c_str(), "%d:%d(%d): %n", &source, &number, &column, &consumed) == 3 && consumed > 0) {
        sourceNumber = source;
        lineNumber = number;
        message = line.substr(static_cast<size_t>(consumed));
        return true;
    }
    // Reset before each attempt, so that a value from an earlier form can't pass for a match of
    // this one.
    consumed = 0;
    if (sscanf(line.c_str(), "%d(%d) : %n", &source, &number, &consumed) == 2 && consumed > 0) {
        sourceNumber = source;
        lineNumber = number;
        message = line.substr(static_cast<size_t>(consumed));
        return true;
    }
    for (const char *prefix : {"ERROR: ", "WARNING: "}) {
        const size_t length = strlen(prefix);
        consumed = 0;
        if (line.compare(0, length, prefix) == 0 &&
            sscanf(line.c_str() + length, "%d:%d: %n", &source, &number, &consumed) == 2 && consumed > 0) {
            sourceNumber = source;
            lineNumber = number;
            // Puts the severity back in front without the position: "ERROR: 0:12: x" becomes
            // "ERROR: x". `consumed` counts from behind the prefix, hence the added length.
            message =
                std::string(prefix, length - 2) + ": " + line.substr(length + static_cast<size_t>(consumed));
            return true;
        }
    }
    return false;
}

// Turns a compiler's log into issues, undoing the numbering that appendSnippet gave the snippets.
// The issues are gathered in `found` instead of being reported at once, so that the cache can keep
// them.
void reportLog(const std::string &log, int stage, const std::vector<std::string> &snippetNames,
               std::vector<NoxShaderIssues::Issue> &found) {
    for (const std::string &rawLine : splitLines(log)) {
        const std::string line = trimmed(rawLine);
        if (line.empty()) continue;
        int sourceNumber = 0, lineNumber = 0;
        std::string message;
        // A line in no known form is kept whole, without a line number, so that nothing the
        // compiler said is lost.
        if (!parseLogLine(line, sourceNumber, lineNumber, message)) {
            found.push_back({stage, NoxShaderIssues::NoLine, line});
            continue;
        }
        if (sourceNumber == 0 && lineNumber > snippetLineBase) sourceNumber = lineNumber / snippetLineBase;
        lineNumber %= snippetLineBase;
        if (sourceNumber > 0 && sourceNumber <= static_cast<int>(snippetNames.size())) {
            // The line belongs to the snippet, so it goes into the message and the issue itself
            // carries no line number.
            found.push_back(
                {stage, NoxShaderIssues::NoLine,
                 snippetNames[sourceNumber - 1] + ":" + std::to_string(lineNumber) + ": " + message});
        } else {
            found.push_back({stage, lineNumber, message});
        }
    }
}

// Unknown types count as fragment, which gives NoxGlShader_use a stage to report them under.
int stageOfType(GLenum type) {
    switch (type) {
        case GL_VERTEX_SHADER:
            return NoxShaderIssues::Vertex;
        case GL_GEOMETRY_SHADER:
            return NoxShaderIssues::Geometry;
        default:
            return NoxShaderIssues::Fragment;
    }
}

// Called for fresh and cached results alike, so a repeated request brings the same messages as the
// first.
void deliver(const std::vector<NoxShaderIssues::Issue> &found, NoxShaderIssues *issues) {
    for (const auto &issue : found) report(issues, issue.stage, issue.lineNumber, issue.message);
}

// ---- Caches

struct CompiledShader {
    // 0 if the source couldn't be expanded or compiled; `issues` then holds at least one reason.
    GLuint name;
    std::vector<NoxShaderIssues::Issue> issues;
};

// Filled once by makeUniformLookup and not changed afterwards, which is what lets
// NoxGlProgram_getUniformLocation read it without the caches' lock. Copies of a NoxGlProgram share
// one lookup by pointer.
struct UniformLookup {
    GLuint program;
    std::unordered_map<std::string, GLint> locations;
};

struct LinkedProgram {
    NoxGlProgram program;
    std::vector<NoxShaderIssues::Issue> issues;
};

/// Thread-safety: `mutex` guards both caches.
struct Caches {
    nox::Mutex mutex;
    std::unordered_map<std::string, CompiledShader> shaders NOX_GUARDED_BY(mutex);  // by type and source
    // Keyed by the three shader names, the assembly method and the primitive count. The program's
    // name isn't part of the key, so cached messages show the name given by the first caller.
    std::map<std::tuple<GLuint, GLuint, GLuint, int, unsigned int>, LinkedProgram> programs
        NOX_GUARDED_BY(mutex);
};

Caches &caches() {
    static Caches *made = new Caches;  // never freed: programs live as long as the process
    return *made;
}

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL's length includes the terminating null, so 1 means an empty log as well.
    if (length <= 1) return "";
    std::string log(static_cast<size_t>(length), '\0');
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    // Cuts off the terminating null, which GL wrote inside the string's own length.
    log.resize(strlen(log.c_str()));
    return log;
}

// Asks GL for the active uniforms once after linking, so that later lookups by name need no GL
// call. The program must be linked and its context current.
UniformLookup *makeUniformLookup(GLuint program) {
    auto *lookup = new UniformLookup{program, {}};
    GLint count = 0, maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::vector<char> name(static_cast<size_t>(std::max(maxLength, 1)) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                           &type, name.data());
        std::string uniformName(name.data(), static_cast<size_t>(length));
        const GLint location = glGetUniformLocation(program, uniformName.c_str());
        if (location < 0) continue;  // a member of a uniform block
        lookup->locations[uniformName] = location;
        // GL lists an array once, as "weights[0]", but callers may ask for it either way. So
        // "weights[0]" is stored as "weights" too, and a plain "scale" as "scale[0]".
        const auto bracket = uniformName.find("[0]");
        if (bracket != std::string::npos && bracket + 3 == uniformName.size())
            lookup->locations[uniformName.substr(0, bracket)] = location;
        else
            lookup->locations[uniformName + "[0]"] = location;
    }
    return lookup;
}

}  // namespace

// ---- Snippets and expansion

const char *NoxGlsl_getSnippet(const char *fileName) {
    // A null name and an unknown one both give null. The text belongs to the embedded table and
    // mustn't be freed.
    if (!fileName) return nullptr;
    const auto &snippets = NoxGlsl_embeddedSnippets();
    const auto found = snippets.find(fileName);
    return found == snippets.end() ? nullptr : found->second;
}

bool NoxGlsl_expandIncludes(const std::string &source, int stage, std::string &expanded,
                            NoxShaderIssues *issues) {
    // With null `issues`, missing includes are written to the log. On failure `expanded` keeps its
    // old value.
    return expand(source, stage, issues, expanded, nullptr);
}

// ---- Shader files

NoxShaderFile::NoxShaderFile(std::string name, std::string vertexSource, std::string geometrySource,
                             std::string fragmentSource)
    : name_(std::move(name)),
      vertexSource_(std::move(vertexSource)),
      geometrySource_(std::move(geometrySource)),
      fragmentSource_(std::move(fragmentSource)) {}

std::unique_ptr<NoxShaderFile> NoxShaderFile::makeFromPath(const std::string &fragmentPath) {
    auto read = [](const std::string &path, std::string &text) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
        return true;
    };
    std::string fragment;
    // Only the fragment file is required. The other stages are looked for next to it, and a
    // missing one leaves its source empty.
    if (!read(fragmentPath, fragment)) {
        NOX_LOG(NoxLogError, "Couldn't read the shader file '%s'.", fragmentPath.c_str());
        return nullptr;
    }
    const auto slash = fragmentPath.find_last_of('/');
    const auto dot = fragmentPath.find_last_of('.');
    // A dot counts only after the last slash: "fx.v2/blur" has no extension, while "fx/blur.fs"
    // gives the stem "fx/blur" and the name "blur".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? fragmentPath.substr(0, dot) : fragmentPath;
    const std::string name = stem.substr(slash == std::string::npos ? 0 : slash + 1);

    std::string vertex, geometry;
    if (!read(stem + ".vs", vertex)) read(stem + ".vert", vertex);
    if (!read(stem + ".gs", geometry)) read(stem + ".geom", geometry);
    return std::make_unique<NoxShaderFile>(name, vertex, geometry, fragment);
}

namespace {
std::string expandedOrOriginal(const std::string &source, int stage) {
    // An absent stage must stay empty: expanding an empty geometry source would give it a version
    // header, and it would no longer look absent.
    if (source.empty()) return "";
    std::string expanded;
    // A source whose includes can't be resolved comes back unexpanded, and the reasons go to the
    // log since no collector is passed.
    return expand(source, stage, nullptr, expanded, nullptr) ? expanded : source;
}
}  // namespace

std::string NoxShaderFile::expandedVertexSource() const {
    return expandedOrOriginal(vertexSource_, NoxShaderIssues::Vertex);
}
std::string NoxShaderFile::expandedGeometrySource() const {
    return expandedOrOriginal(geometrySource_, NoxShaderIssues::Geometry);
}
std::string NoxShaderFile::expandedFragmentSource() const {
    return expandedOrOriginal(fragmentSource_, NoxShaderIssues::Fragment);
}

void NoxGlsl_countCaches(NoxGlPoolCounts *counts) {
    Caches &c = caches();
    // NoxGlShader_use and NoxGlProgram_use hold this lock while they compile and link, so counting
    // may wait for them. The counts include cached failures.
    nox::Lock lock(c.mutex);
    counts->shaders = c.shaders.size();
    counts->programs = c.programs.size();
}

// ---- Compiling and linking

extern "C" {

// Answers the cached shader for this type and source, compiling it the first time, or 0 on
// failure. The same name goes to later callers and into program keys, so a caller mustn't delete
// it.
GLuint NoxGlShader_use(NoxGlContext, GLenum type, const char *source, NoxShaderIssues *issues) {
    const int stage = stageOfType(type);
    // This check and the next come before the cache, so such calls leave no entry behind.
    if (!source || !*source) {
        report(issues, stage, NoxShaderIssues::NoLine, "The source is empty.");
        return 0;
    }
    if (type != GL_VERTEX_SHADER && type != GL_GEOMETRY_SHADER && type != GL_FRAGMENT_SHADER) {
        report(issues, stage, NoxShaderIssues::NoLine, "Unknown shader type " + std::to_string(type) + ".");
        return 0;
    }

    Caches &c = caches();
    // Held until the end, compilation included, so that two threads asking for the same source
    // don't both compile it.
    nox::Lock lock(c.mutex);
    // The unexpanded source is enough as a key: the snippets are compiled in, so the same source
    // expands the same way for the life of the process.
    const std::string key = std::to_string(type) + '\n' + source;
    const auto cached = c.shaders.find(key);
    if (cached != c.shaders.end()) {
        deliver(cached->second.issues, issues);
        return cached->second.name;
    }

    CompiledShader compiled{0, {}};
    std::string expanded;
    std::vector<std::string> snippetNames;
    // A collector of its own, so that expansion problems can be stored with the entry and given to
    // later callers, even if this caller passed null.
    NoxShaderIssues expansionIssues;
    if (!expand(source, stage, &expansionIssues, expanded, &snippetNames)) {
        compiled.issues = expansionIssues.issues();
    } else {
        const GLuint shader = glCreateShader(type);
        const char *text = expanded.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint status = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status == GL_TRUE) {
            compiled.name = shader;
        } else {
            reportLog(infoLog(shader, false), stage, snippetNames, compiled.issues);
            // Some drivers fail without a log; a failure must still carry a reason.
            if (compiled.issues.empty())
                compiled.issues.push_back({stage, NoxShaderIssues::NoLine, "The shader didn't compile."});
            if (NoxIsDebugEnabled())
                NOX_LOG(NoxLogInfo, "The source that didn't compile:\n%s", expanded.c_str());
            glDeleteShader(shader);
        }
    }
    deliver(compiled.issues, issues);
    // Failures are stored too, with name 0, so a broken source is compiled once and not at each
    // use.
    c.shaders.emplace(key, compiled);
    return compiled.name;
}

NoxGlProgram NoxGlProgram_use(NoxGlContext, const char *name, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, int elementAssemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, NoxShaderIssues *issues) {
    // Link messages belong to no single stage; they are filed under the last one present.
    const int lastStage = fragmentShader   ? NoxShaderIssues::Fragment
                          : geometryShader ? NoxShaderIssues::Geometry
                                           : NoxShaderIssues::Vertex;
    // A vertex shader that failed to compile arrives here as 0 too. A 0 for the other two means
    // the stage is absent, so callers must check what NoxGlShader_use returned before passing it
    // on.
    if (!vertexShader) {
        report(issues, NoxShaderIssues::Vertex, NoxShaderIssues::NoLine,
               std::string("The program '") + (name ? name : "") + "' has no vertex shader.");
        return NoxGlProgram{0, nullptr};
    }

    Caches &c = caches();
    nox::Lock lock(c.mutex);
    const auto key = std::make_tuple(vertexShader, geometryShader, fragmentShader, elementAssemblyMethod,
                                     expectedOutputPrimitiveCount);
    const auto cached = c.programs.find(key);
    if (cached != c.programs.end()) {
        deliver(cached->second.issues, issues);
        return cached->second.program;
    }

    LinkedProgram linked{{0, nullptr}, {}};
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    if (geometryShader) glAttachShader(program, geometryShader);
    if (fragmentShader) glAttachShader(program, fragmentShader);
    // Attribute 0 is the position, as compatibility-profile drivers like it.
    glBindAttribLocation(program, 0, "position");
    // The attribute binding takes effect only at linking, so it has to come before this call.
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) {
        linked.program = NoxGlProgram{program, makeUniformLookup(program)};
    } else {
        // Read before glDeleteProgram below, which discards the log with the program.
        const std::string log = infoLog(program, true);
        for (const std::string &line : splitLines(log))
            if (!trimmed(line).empty())
                linked.issues.push_back(
                    {lastStage, NoxShaderIssues::NoLine,
                     std::string("Linking '") + (name ? name : "") + "': " + trimmed(line)});
        if (linked.issues.empty())
            linked.issues.push_back({lastStage, NoxShaderIssues::NoLine,
                                     std::string("The program '") + (name ? name : "") + "' didn't link."});
        // Deleting the program also detaches its shaders; they stay in their own cache for other
        // programs.
        glDeleteProgram(program);
    }
    deliver(linked.issues, issues);
    // A failed link is kept as well, as program 0 without a lookup, and isn't tried again for the
    // same key.
    c.programs.emplace(key, linked);
    return linked.program;
}

GLint NoxGlProgram_getUniformLocation(NoxGlProgram program, const char *uniformName) {
    // A program that failed to link has neither name nor lookup and gives -1, a location that the
    // glUniform calls silently ignore.
    if (!program.programName || !program.uniformLocations || !uniformName) return -1;
    const auto *lookup = static_cast<const UniformLookup *>(program.uniformLocations);
    const auto found = lookup->locations.find(uniformName);
    if (found != lookup->locations.end()) return found->second;
    // Elements past the first, such as "weights[3]", aren't in the table because GL lists only
    // element 0. They are asked of GL each time and not added, since the table is read without a
    // lock.
    if (strchr(uniformName, '[') && NoxGlContext_isPerforming())
        return glGetUniformLocation(program.programName, uniformName);
    return -1;
}

}  // extern "C"
