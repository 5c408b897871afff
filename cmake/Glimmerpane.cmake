# Shared build settings: output folders, warnings, sanitizers, and helpers for the project's targets.

# Executables go to bin/, libraries to lib/; both find the libraries through a relative rpath,
# in the build tree as in the install tree.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN/../lib;$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN")

# The folder that holds the framework documentation (licence notices) in the build tree;
# installed to share/glimmerpane.
set(GLIMMERPANE_FRAMEWORKS_DIR ${CMAKE_BINARY_DIR}/share/glimmerpane)

add_library(glimmerpane_warnings INTERFACE)
target_compile_options(glimmerpane_warnings INTERFACE -Wall -Wextra)
if(GLIMMERPANE_WERROR)
    target_compile_options(glimmerpane_warnings INTERFACE -Werror)
endif()
# The lock annotations of platform/log/NoxThreadSafety.hh are checked by clang only.
if(GLIMMERPANE_THREAD_SAFETY)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # A finding fails the build even without GLIMMERPANE_WERROR.
        target_compile_options(glimmerpane_warnings INTERFACE -Wthread-safety -Werror=thread-safety)
    else()
        message(WARNING "GLIMMERPANE_THREAD_SAFETY: the lock annotations are checked by clang only")
    endif()
endif()

# __FILE__ is the path below the source root ("type/NoxImage.cpp"): log lines name their source by it.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Programs that speak ZeroMQ or draw from several threads add this source: under ThreadSanitizer it
# suppresses the reports of libzmq's and Mesa's own thread hand-overs, which it can't see (the file says
# why); without ThreadSanitizer it does nothing.
set(GLIMMERPANE_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp)

if(GLIMMERPANE_SANITIZE)
    add_compile_options(-fsanitize=${GLIMMERPANE_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${GLIMMERPANE_SANITIZE})
endif()

# Layers: a library sees the headers of its own folder and of the libraries it links, nothing else.
# Headers are included by their path below the source root ("platform/heap/NoxHeap.h"), so each folder
# gets an include root of its own in the build tree that holds only a link to that folder
# (build/…/layers/platform.heap/platform/heap). A library puts its folder's root on its PUBLIC include
# path; linking a library (PUBLIC where the linking library's own headers include it, PRIVATE otherwise)
# is what makes its headers visible, so an include of a layer that a library doesn't link fails to compile,
# and glimmerpane_check_layers() refuses links that run up the layers. (A header's own __FILE__ is its
# path through that link, which the log can't name: logging lives in sources and in macros, whose
# __FILE__ is the including source's.)

# glimmerpane_include_root(<variable> <folder>): the include root that shows <folder> (below the source
# root) and nothing else.
function(glimmerpane_include_root variable folder)
    string(REPLACE "/" "." slug "${folder}")
    set(root ${CMAKE_BINARY_DIR}/layers/${slug})
    if(NOT IS_SYMLINK ${root}/${folder})
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(${variable} ${root} PARENT_SCOPE)
endfunction()

# glimmerpane_headers(<target> PUBLIC|PRIVATE|INTERFACE <folder>...): puts the folders' include roots on
# the target's include path, and records the first folder as the target's layer (see
# glimmerpane_check_layers).
function(glimmerpane_headers target scope)
    foreach(folder ${ARGN})
        glimmerpane_include_root(root ${folder})
        target_include_directories(${target} ${scope} ${root})
    endforeach()
    get_target_property(layer ${target} GLIMMERPANE_LAYER)
    if(NOT layer AND ARGN)
        list(GET ARGN 0 layer)
        set_target_properties(${target} PROPERTIES GLIMMERPANE_LAYER ${layer})
        set_property(GLOBAL APPEND PROPERTY GLIMMERPANE_LAYERED_TARGETS ${target})
    endif()
endfunction()

# The rank of a folder in the layers, lowest first: a target may link targets of its rank or below. gpu/
# is the interface of platform/gl and ranks with the platform; platform/json (header only) ranks lowest.
# runtime/core ranks just above the heap, below the rest of the platform: platform/app's main-thread work
# and fini callbacks stand on its event loop and runtime state. (The first prefix that matches wins, so
# runtime/core is not taken for runtime/.)
function(glimmerpane_layer_rank variable folder)
    set(ranks platform/json platform/log platform/dispatch platform/heap runtime/core platform type library node
              composition runtime tools)
    if(folder STREQUAL "gpu")
        set(folder platform/gl)
    endif()
    set(rank -1)
    foreach(prefix IN LISTS ranks)
        string(FIND "${folder}/" "${prefix}/" at)
        if(at EQUAL 0)
            list(FIND ranks ${prefix} rank)
            break()
        endif()
    endforeach()
    set(${variable} ${rank} PARENT_SCOPE)
endfunction()

# Links allowed to run up the layers, as "<target> <linked target>": the start-up code of runtime/ is
# linked into libGlimmerpane, whose composition calls the runtime support it declares
# (runtime/NoxRuntime.h), while the runtime reaches the composition only by symbol lookup.
set(GLIMMERPANE_UPWARD_LINKS "Glimmerpane NoxRuntimeEntry")

# Run at the end of the top-level CMakeLists.txt: fails the configuration when one of the project's
# targets links a target of a higher layer, and warns about libraries that put the whole source root on
# their users' include path.
function(glimmerpane_check_layers)
    get_property(targets GLOBAL PROPERTY GLIMMERPANE_LAYERED_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(folder ${target} GLIMMERPANE_LAYER)
        glimmerpane_layer_rank(rank ${folder})
        get_target_property(links ${target} LINK_LIBRARIES)
        get_target_property(interfaceLinks ${target} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links interfaceLinks)
            # "$<LINK_LIBRARY:WHOLE_ARCHIVE,X>", "$<LINK_ONLY:X>" name X.
            string(REGEX REPLACE "^\\$<[A-Z_]+:([A-Z_]+,)?([^>]*)>$" "\\2" link "${link}")
            if(NOT TARGET "${link}")
                continue()
            endif()
            get_target_property(linkedFolder ${link} GLIMMERPANE_LAYER)
            if(NOT linkedFolder)
                continue()
            endif()
            glimmerpane_layer_rank(linkedRank ${linkedFolder})
            if(linkedRank GREATER rank AND NOT "${target} ${link}" IN_LIST GLIMMERPANE_UPWARD_LINKS)
                message(FATAL_ERROR "${target} (${folder}) links ${link} (${linkedFolder}), a higher layer: "
                                    "dependencies point downward (docs/architecture.md, Layers).")
            endif()
        endforeach()
    endforeach()
    glimmerpane_check_source_root(${PROJECT_SOURCE_DIR})
endfunction()

# Warns about the libraries of <directory> and the folders below it (tests and benchmarks aside) that
# hand their users the whole source root.
function(glimmerpane_check_source_root directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "LIBRARY")
            continue()
        endif()
        get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(includes AND "${PROJECT_SOURCE_DIR}" IN_LIST includes)
            message(WARNING "${target} puts the whole source root on its users' include path, so they see "
                            "every layer: use glimmerpane_headers(${target} PUBLIC|INTERFACE <its folder>).")
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        if(NOT subdirectory MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
            glimmerpane_check_source_root(${subdirectory})
        endif()
    endforeach()
endfunction()

# The check runs once every target exists.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL glimmerpane_check_layers)

# glimmerpane_library(<name> SHARED|STATIC <sources>...): one of the project's libraries, with the
# project's warnings and its folder's include root on its include path and its users' (headers are
# included as "platform/heap/NoxHeap.h").
function(glimmerpane_library name kind)
    add_library(${name} ${kind} ${ARGN})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    glimmerpane_headers(${name} PUBLIC ${folder})
    target_link_libraries(${name} PRIVATE glimmerpane_warnings)
    # Log messages name their source file by its path below the source root.
    target_compile_definitions(${name} PRIVATE NOX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}/")
    if(kind STREQUAL "SHARED")
        install(TARGETS ${name} LIBRARY DESTINATION lib)
    endif()
endfunction()

# glimmerpane_test(<name> LABEL <layer> SOURCES <files>... LIBRARIES <targets>...): a GoogleTest
# executable whose tests CTest discovers and labels by layer.
function(glimmerpane_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main
                          glimmerpane_warnings Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
